#include "net/group.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace audiolink {
namespace {

// The IPv4 address of an AF_INET address or an IPv4-mapped AF_INET6 one.
bool Ipv4Of(const Address& address, in_addr* out) {
  if (address.storage.ss_family == AF_INET) {
    sockaddr_in four;
    std::memcpy(&four, &address.storage, sizeof four);
    *out = four.sin_addr;
    return true;
  }
  if (address.storage.ss_family != AF_INET6) return false;
  sockaddr_in6 six;
  std::memcpy(&six, &address.storage, sizeof six);
  if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return false;
  std::memcpy(&out->s_addr, &six.sin6_addr.s6_addr[12], 4);
  return true;
}

bool Membership(int fd, const Address& group, unsigned interfaceIndex, bool join, int* error) {
  int result = -1;
  in_addr four{};
  if (Ipv4Of(group, &four)) {
    ip_mreqn request{};
    request.imr_multiaddr = four;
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
  in_addr four{};
  if (Ipv4Of(address, &four)) {
    return (ntohl(four.s_addr) >> 28) == 0xE ? GroupFamily::kIpv4 : GroupFamily::kNone;
  }
  if (address.storage.ss_family != AF_INET6) return GroupFamily::kNone;
  sockaddr_in6 six;
  std::memcpy(&six, &address.storage, sizeof six);
  return six.sin6_addr.s6_addr[0] == 0xFF ? GroupFamily::kIpv6 : GroupFamily::kNone;
}

std::string HostText(const Address& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.storage.ss_family == AF_INET) {
    sockaddr_in four;
    std::memcpy(&four, &address.storage, sizeof four);
    inet_ntop(AF_INET, &four.sin_addr, text, sizeof text);
  } else if (address.storage.ss_family == AF_INET6) {
    sockaddr_in6 six;
    std::memcpy(&six, &address.storage, sizeof six);
    inet_ntop(AF_INET6, &six.sin6_addr, text, sizeof text);
  }
  return text;
}

bool JoinGroup(int fd, const Address& group, unsigned interfaceIndex, int* error) {
  return Membership(fd, group, interfaceIndex, true, error);
}

bool LeaveGroup(int fd, const Address& group, unsigned interfaceIndex, int* error) {
  return Membership(fd, group, interfaceIndex, false, error);
}

}  // namespace audiolink
