// What the link's SRTP session (srtp_session.h) needs of an SRTP library:
// one context per direction and kind, keyed from the pre-shared master key.
// Two implementations, chosen by the build: libsrtp on Linux
// (srtp_context_libsrtp.cpp), our own transform on the system's primitives
// on Windows (srtp_context_transform.cpp, srtp_transform.h), which takes
// and refuses the same packets, for the same reasons, to the byte.
//
// Lifecycle: MakeSrtpContext at the session's open, FreeSrtpContext at its
// close, on the caller's thread while no direction runs.
// Threads: a context is used by one thread at a time (srtp_session.h says
// whose).
// Ownership: the caller owns what MakeSrtpContext returns and frees it with
// FreeSrtpContext; the context keeps no pointer to the key.
// Valid inputs: the session has already refused what is too short or too
// long for any packet of ours (kMaxDatagram) and our own SSRC; the
// Protect calls get kSrtpTrailerRoom bytes of room past the packet.
#pragma once

#include <cstdint>

#include "security/srtp_key.h"
#include "security/srtp_session.h"

namespace audiolink {

enum class SrtpDirection { kOutbound, kInbound };

// Null when the library cannot make it (the session then stays in the
// clear, and the link's Open fails).
SrtpContext* MakeSrtpContext(const SrtpKey& key, SrtpDirection direction);
void FreeSrtpContext(SrtpContext* context);  // null is fine

// In place: the protected size, or 0 when the packet cannot go.
int ProtectRtpIn(SrtpContext* context, uint8_t* packet, int size);
int ProtectRtcpIn(SrtpContext* context, uint8_t* packet, int size);

// In place: on kPass *size is the packet's in the clear. Never kOwnSsrc
// (the session's own check).
Unprotect UnprotectRtpIn(SrtpContext* context, uint8_t* data, long* size);
Unprotect UnprotectRtcpIn(SrtpContext* context, uint8_t* data, long* size);

}  // namespace audiolink
