#include "shared_target.h"

namespace audiolink {

void RefreshTarget(SharedTarget* shared, TargetView* view) {
  const uint32_t generation = shared->generation.load(std::memory_order_acquire);
  if (generation == view->generation) return;
  std::lock_guard<std::mutex> hold(shared->mutex);
  view->generation = shared->generation.load(std::memory_order_relaxed);
  view->valid = shared->valid;
  view->address = shared->address;
  view->latched = shared->latched;
  view->peer = shared->peer;
}

void FollowPeer(SharedTarget* shared, const Address& from) {
  std::lock_guard<std::mutex> hold(shared->mutex);
  if (shared->latched && SameAddress(shared->peer, from, true)) return;
  shared->peer = from;
  shared->latched = true;
  shared->generation.fetch_add(1, std::memory_order_release);
}

}  // namespace audiolink
