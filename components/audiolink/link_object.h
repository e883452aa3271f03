// The AudioLink object: IAudioLink over a LinkState.
//
// Lifecycle: CreateLinkObject gives an object with one reference, closed.
// Open reads the key (if any) and acquires the link's parts
// (AcquireLinkParts, link_state.h) and starts the stats file; the start
// methods acquire the devices and the socket as they need them (tx_path.h,
// rx_path.h); Close stops both directions and releases all of it
// (ReleaseLinkParts). The last Release closes first. No exception leaves a
// method (com_guard.h) nor a thread of the link (direction.h).
//
// Every method is called from one thread (a single-threaded apartment); the
// object never calls back into it.
#pragma once

#include "contract/audio_link.h"

namespace audiolink {

// S_OK with *out the interface iid names, E_NOINTERFACE (out null) else.
HRESULT CreateLinkObject(REFIID iid, void** out);

}  // namespace audiolink
