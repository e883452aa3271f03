// Multicast groups: which targets are groups, and joining one on a socket.
//
// A target in 224.0.0.0/4 or ff00::/8 (or an IPv4 group in its IPv4-mapped
// IPv6 form) is a group: TX sends to it, RX joins it on the link's port and
// takes the group's stream from whichever source sends it (rx_vet.h).
//
// GroupOf is pure. JoinGroup and LeaveGroup change the socket's
// memberships: the caller's thread, at the socket's open and at SetTarget.
//
// Valid inputs: any address; an fd of a UDP socket of `family` (AF_INET6
// takes IPv4 groups too when it maps IPv4); an interface index of 0 for the
// system's choice.
#pragma once

#include <string>

#include "net/target.h"

namespace audiolink {

enum class GroupFamily { kNone, kIpv4, kIpv6 };

// kIpv4 for 224.0.0.0/4 and its IPv4-mapped form, kIpv6 for ff00::/8,
// kNone for anything else (unicast, broadcast, an unset address).
GroupFamily GroupOf(const Address& address);

inline bool IsGroup(const Address& address) {
  return GroupOf(address) != GroupFamily::kNone;
}

// The address without its port, for the log ("239.255.7.7", "ff15::7").
std::string HostText(const Address& address);

// Adds (or drops) the socket's membership of the group on the interface;
// false with *error set to errno when the kernel refuses.
bool JoinGroup(int fd, const Address& group, unsigned interfaceIndex, int* error);
bool LeaveGroup(int fd, const Address& group, unsigned interfaceIndex, int* error);

}  // namespace audiolink
