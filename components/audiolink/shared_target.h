// The target TX sends to, shared between the caller's thread and the
// direction threads.
//
// Threads: SetTarget (caller's thread) and FollowPeer (RX network thread)
// write it under the mutex and move the generation on; TX and RX threads
// keep a TargetView each and renew it with RefreshTarget, which locks only
// when the generation has moved. Anyone reading the fields directly holds
// the mutex.
//
// Valid inputs: `address` means something only while `valid`; `peer` only
// while `latched` (set by an authenticated stream, forgotten when the
// target is set anew or the link opened again: latch.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/target.h"

namespace audiolink {

struct SharedTarget {
  std::mutex mutex;
  bool valid = false;
  Address address{};
  // Where the stream's authenticated packets come from, once they have
  // (only with the key); forgotten when the target is set anew.
  bool latched = false;
  Address peer{};
  std::atomic<uint32_t> generation{0};
};

// A thread's copy of the target, renewed when the generation moves.
struct TargetView {
  uint32_t generation = ~0u;
  bool valid = false;
  Address address{};
  bool latched = false;
  Address peer{};
};
void RefreshTarget(SharedTarget* shared, TargetView* view);
// Where TX sends: the latched peer, or else the target.
inline const Address& Destination(const TargetView& view) {
  return view.latched ? view.peer : view.address;
}
// RX network thread: TX follows `from` from now on.
void FollowPeer(SharedTarget* shared, const Address& from);

}  // namespace audiolink
