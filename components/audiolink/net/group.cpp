#include "net/group.h"

namespace audiolink {

GroupFamily GroupOf(const Address& address) {
  uint8_t four[4];
  if (Ipv4Of(address, four)) {
    return (four[0] >> 4) == 0xE ? GroupFamily::kIpv4 : GroupFamily::kNone;
  }
  uint8_t six[16];
  if (!Ipv6Of(address, six)) return GroupFamily::kNone;
  return six[0] == 0xFF ? GroupFamily::kIpv6 : GroupFamily::kNone;
}

std::string HostText(const Address& address) {
  return AddressText(address);
}

}  // namespace audiolink
