#include "net/group.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace audiolink {
namespace {

bool Membership(int fd, const Address& group, unsigned interfaceIndex, bool join, int* error) {
  int result = -1;
  uint8_t four[4];
  if (Ipv4Of(group, four)) {
    ip_mreqn request{};
    std::memcpy(&request.imr_multiaddr, four, sizeof four);
    request.imr_ifindex = static_cast<int>(interfaceIndex);
    result = setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                        sizeof request);
  } else if (group.storage.ss_family == AF_INET6) {
    sockaddr_in6 six;
    std::memcpy(&six, &group.storage, sizeof six);
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = six.sin6_addr;
    // A scoped address (ff02::1%eth0) names its interface itself.
    request.ipv6mr_interface = interfaceIndex != 0 ? interfaceIndex : six.sin6_scope_id;
    result = setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                        sizeof request);
  } else {
    errno = EAFNOSUPPORT;
  }
  if (result != 0) *error = errno;
  return result == 0;
}

}  // namespace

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

bool JoinGroup(int fd, const Address& group, unsigned interfaceIndex, int* error) {
  return Membership(fd, group, interfaceIndex, true, error);
}

bool LeaveGroup(int fd, const Address& group, unsigned interfaceIndex, int* error) {
  return Membership(fd, group, interfaceIndex, false, error);
}

}  // namespace audiolink
