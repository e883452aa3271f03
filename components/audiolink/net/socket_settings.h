// How a link socket marks what it sends and how it sends to a multicast
// group: the DSCP, the group's hop limit and the interface. RTP's socket
// takes them now; any further socket of the link takes the same.
//
// Lifecycle: SocketSettingsFromEnvironment at Open (the variables below);
// ApplySocketSettings on each socket as it is opened, on the caller's
// thread, before any direction uses it.
//
//   AUDIOLINK_DSCP           0..63, the DSCP of every packet sent (default
//                            46, Expedited Forwarding; 0 leaves them
//                            unmarked)
//   AUDIOLINK_MULTICAST_TTL  0..255, the hop limit of packets to a group
//                            (default 1: the local network; 0: this host)
//   AUDIOLINK_MULTICAST_IF   the name of the interface groups are sent to
//                            and joined on (default: the system's choice)
// A value that is not one of these is logged and the default kept, as for
// the link's other variables.
//
// The parsers are pure; the rest touch the environment, the interface list
// or a socket.
#pragma once

#include <string>

#include "net/udp_socket.h"

namespace audiolink {

constexpr int kDefaultDscp = 46;  // Expedited Forwarding (RFC 3246)
constexpr int kDefaultMulticastHops = 1;

struct SocketSettings {
  int dscp = kDefaultDscp;                    // 0..63; 0: unmarked
  int multicastHops = kDefaultMulticastHops;  // 0..255
  std::string multicastInterface;             // empty: the system's choice
};

enum class SettingVerdict { kUnset, kValid, kInvalid };

// Unset for null or empty text; valid for decimal digits alone (at most
// three) within the range; invalid otherwise, *out then untouched.
SettingVerdict ParseDscp(const char* text, int* out);
SettingVerdict ParseMulticastHops(const char* text, int* out);
// A name an interface can have: 1..15 bytes, no white space, no '/', not
// "." or "..".
SettingVerdict ParseInterfaceName(const char* text, std::string* out);

// The three variables, each logged and left at its default when bad.
SocketSettings SocketSettingsFromEnvironment();

// The named interface's index, or 0 (the system's choice) when none is
// named or the name names no interface now (logged).
unsigned MulticastInterfaceIndex(const SocketSettings& settings);

// Sets on the socket: the traffic class (IP_TOS, and IPV6_TCLASS on an
// IPv6 socket; both on one that maps IPv4), the hop limit of group packets,
// loopback of group packets (on: a receiver on this host hears them) and,
// with an index, the interface they leave by. Each failure is logged with
// what it was and why; the socket works on without it. Returns how many
// failed.
int ApplySocketSettings(const UdpSocket& socket, const SocketSettings& settings,
                        unsigned interfaceIndex);

}  // namespace audiolink
