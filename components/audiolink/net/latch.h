// Which source addresses RX takes, and where TX sends, with and without
// the SRTP key.
//
// In the clear the configured rule holds as it is, and TX sends to the
// target. With the key, authentication tells the peer's packets from any
// other, so RX also takes the target's address from any port (a peer
// behind NAT, or sending from a port of its own), and TX follows the
// address and port the stream's authenticated packets come from
// (symmetric RTP), until the target is set anew. TX never leaves a
// multicast group for one of its senders.
//
// Pure functions; callable from any thread.
#pragma once

#include "net/target.h"
#include "options.h"

namespace audiolink {

enum class Protection { kClear, kSrtp };

// The source rule RX applies for the configured one.
Accept SourceRule(Accept configured, Protection protection);

enum class Latch {
  kKeep,    // TX goes on sending where it does
  kFollow,  // TX sends to `from` from now on
};

// For a packet RX took into the stream (with the key: one that
// authenticated) from `from`, while TX sends to sendingTo.
Latch DecideLatch(Protection protection, const Address& from, const Address& sendingTo);

}  // namespace audiolink
