#include "net/latch.h"

#include "net/group.h"

namespace audiolink {

Accept SourceRule(Accept configured, Protection protection) {
  if (protection == Protection::kSrtp && configured == Accept::kTargetAddressAndPort) {
    return Accept::kTargetAddress;
  }
  return configured;
}

Latch DecideLatch(Protection protection, const Address& from, const Address& sendingTo) {
  if (protection == Protection::kClear || IsGroup(sendingTo)) return Latch::kKeep;
  return SameAddress(from, sendingTo, true) ? Latch::kKeep : Latch::kFollow;
}

}  // namespace audiolink
