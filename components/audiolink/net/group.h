// Multicast groups: which targets are groups.
//
// A target in 224.0.0.0/4 or ff00::/8 (or an IPv4 group in its IPv4-mapped
// IPv6 form) is a group: TX sends to it, RX joins it on the link's port and
// takes the group's stream from whichever source sends it (rx_vet.h).
//
// Pure; any thread. Joining and leaving a group on a socket is
// platform/udp.h's (JoinGroup, LeaveGroup), which FollowTargetGroup
// (link_state.h) calls.
//
// Valid inputs: any address.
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

}  // namespace audiolink
