// A UDP peer's address as the system's sockets take it, and what the
// component reads of one: its family, port, bytes and text.
//
// Address keeps the system's own socket address, so that one comes from a
// name lookup or a receive and goes to a send untouched; the component
// looks inside only through the functions here. One implementation for
// both systems (platform/address.cpp): Winsock's addresses have the BSD
// layout.
//
// Plain values and pure functions; any thread. Valid inputs: any Address,
// a zeroed one included (no family: FamilyOf says kNone).
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

namespace audiolink {

struct Address {
  sockaddr_storage storage;
  socklen_t length;
};

enum class IpFamily { kNone, kIpv4, kIpv6 };

IpFamily FamilyOf(const Address& address);

// The port (0 for an address of neither family).
uint16_t PortOf(const Address& address);

// Sets the port; false (address untouched) for an address of neither family.
bool SetPortOf(Address* address, uint16_t port);

// The IPv4 address of an IPv4 address or of an IPv4-mapped IPv6 one, in
// network order; false otherwise.
bool Ipv4Of(const Address& address, uint8_t out[4]);

// The 16 bytes of an IPv6 address (a mapped one too); false otherwise.
bool Ipv6Of(const Address& address, uint8_t out[16]);

// An IPv4 address from its bytes in network order.
Address Ipv4Address(const uint8_t bytes[4], uint16_t port);

// The address as an IPv6 socket takes it (IPv4 becomes IPv4-mapped; one of
// neither family is read as IPv4).
Address AsIpv6(const Address& address);

// Same address and (when withPort) port. IPv4 and its IPv6-mapped form are
// taken as the same address.
bool SameAddress(const Address& a, const Address& b, bool withPort);

// The address without its port, as the system writes it ("239.255.7.7",
// "ff15::7:7", "::ffff:1.2.3.4"); "?" for one of neither family.
std::string AddressText(const Address& address);

// A numeric IPv4 or IPv6 address ("1.2.3.4", "::1"; no name, brackets or
// port) with the port; false for any other text, *out then untouched.
bool AddressFromText(const char* text, uint16_t port, Address* out);

}  // namespace audiolink
