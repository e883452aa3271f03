// Socket addresses for tests, from numbers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

#include "net/target.h"

namespace audiolink {

// An IPv4 address (host order, 0x7F000001 for 127.0.0.1) and port.
inline Address V4(uint32_t host, uint16_t port) {
  Address address{};
  auto* four = reinterpret_cast<sockaddr_in*>(&address.storage);
  four->sin_family = AF_INET;
  four->sin_port = htons(port);
  four->sin_addr.s_addr = htonl(host);
  address.length = sizeof *four;
  return address;
}

}  // namespace audiolink
