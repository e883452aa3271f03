// One implementation for both systems: Winsock's socket addresses have the
// BSD layout, so only the headers differ (and Windows needs Vista for
// inet_ntop and inet_pton).
#if defined(_WIN32) && (!defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600)
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif

#include "platform/address.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

namespace audiolink {
namespace {

// Takes an IPv4 socket address to its IPv4-mapped IPv6 form; others as given.
sockaddr_in6 Mapped(const Address& address) {
  sockaddr_in6 six{};
  if (address.storage.ss_family == AF_INET6) {
    std::memcpy(&six, &address.storage, sizeof six);
    return six;
  }
  sockaddr_in four;
  std::memcpy(&four, &address.storage, sizeof four);
  six.sin6_family = AF_INET6;
  six.sin6_port = four.sin_port;
  six.sin6_addr.s6_addr[10] = 0xFF;
  six.sin6_addr.s6_addr[11] = 0xFF;
  std::memcpy(&six.sin6_addr.s6_addr[12], &four.sin_addr, 4);
  return six;
}

}  // namespace

IpFamily FamilyOf(const Address& address) {
  switch (address.storage.ss_family) {
    case AF_INET:
      return IpFamily::kIpv4;
    case AF_INET6:
      return IpFamily::kIpv6;
    default:
      return IpFamily::kNone;
  }
}

uint16_t PortOf(const Address& address) {
  if (address.storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
  }
  if (address.storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
  }
  return 0;
}

bool SetPortOf(Address* address, uint16_t port) {
  if (address->storage.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address->storage)->sin6_port = htons(port);
    return true;
  }
  if (address->storage.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address->storage)->sin_port = htons(port);
    return true;
  }
  return false;
}

bool Ipv4Of(const Address& address, uint8_t out[4]) {
  if (address.storage.ss_family == AF_INET) {
    sockaddr_in four;
    std::memcpy(&four, &address.storage, sizeof four);
    std::memcpy(out, &four.sin_addr, 4);
    return true;
  }
  if (address.storage.ss_family != AF_INET6) return false;
  sockaddr_in6 six;
  std::memcpy(&six, &address.storage, sizeof six);
  if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return false;
  std::memcpy(out, &six.sin6_addr.s6_addr[12], 4);
  return true;
}

bool Ipv6Of(const Address& address, uint8_t out[16]) {
  if (address.storage.ss_family != AF_INET6) return false;
  sockaddr_in6 six;
  std::memcpy(&six, &address.storage, sizeof six);
  std::memcpy(out, &six.sin6_addr, 16);
  return true;
}

Address Ipv4Address(const uint8_t bytes[4], uint16_t port) {
  Address address{};
  sockaddr_in four{};
  four.sin_family = AF_INET;
  four.sin_port = htons(port);
  std::memcpy(&four.sin_addr, bytes, 4);
  std::memcpy(&address.storage, &four, sizeof four);
  address.length = sizeof four;
  return address;
}

Address AsIpv6(const Address& address) {
  Address result{};
  const sockaddr_in6 six = Mapped(address);
  std::memcpy(&result.storage, &six, sizeof six);
  result.length = sizeof six;
  return result;
}

bool SameAddress(const Address& a, const Address& b, bool withPort) {
  const sockaddr_in6 x = Mapped(a);
  const sockaddr_in6 y = Mapped(b);
  if (std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) != 0) return false;
  return !withPort || x.sin6_port == y.sin6_port;
}

std::string AddressText(const Address& address) {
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

bool AddressFromText(const char* text, uint16_t port, Address* out) {
  if (text == nullptr) return false;
  Address result{};
  sockaddr_in four{};
  sockaddr_in6 six{};
  if (inet_pton(AF_INET, text, &four.sin_addr) == 1) {
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    std::memcpy(&result.storage, &four, sizeof four);
    result.length = sizeof four;
  } else if (inet_pton(AF_INET6, text, &six.sin6_addr) == 1) {
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(port);
    std::memcpy(&result.storage, &six, sizeof six);
    result.length = sizeof six;
  } else {
    return false;
  }
  *out = result;
  return true;
}

}  // namespace audiolink
