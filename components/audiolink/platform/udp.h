// The system's UDP sockets: what the link's network code (net/udp_socket.h,
// net/socket_settings.h, the group membership, the RX network thread's
// wait) asks of them, and nothing it decides.
//
// Lifecycle: OpenUdp makes a socket, which its SocketHandle closes with the
// system's call when it goes. Threads: a socket's options and memberships
// are set by the caller's thread while no audio thread uses it; sends,
// receives and waits may then come from any one thread each. Every call is
// non-blocking but WaitReadable, which is bounded by its timeout.
//
// Every call that can fail returns a SocketResult: the kind the component
// acts on and the system's own error, whose text (SocketErrorText) goes to
// the log. One implementation per system (platform/linux/udp.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/address.h"

namespace audiolink {

#if defined(_WIN32)
using NativeSocket = uintptr_t;  // SOCKET; INVALID_SOCKET is all ones
#else
using NativeSocket = int;
#endif
constexpr NativeSocket kNoSocket = static_cast<NativeSocket>(-1);

// Closes a socket of the system; kNoSocket is ignored.
void CloseNativeSocket(NativeSocket socket);

// One open socket, owned: closed when the handle goes or is reset.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(NativeSocket socket) : native_(socket) {}
  ~SocketHandle() { reset(); }
  SocketHandle(SocketHandle&& other) noexcept : native_(other.release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  bool valid() const { return native_ != kNoSocket; }
  NativeSocket get() const { return native_; }
  NativeSocket release() {
    const NativeSocket socket = native_;
    native_ = kNoSocket;
    return socket;
  }
  void reset(NativeSocket socket = kNoSocket) {
    if (native_ != kNoSocket) CloseNativeSocket(native_);
    native_ = socket;
  }

 private:
  NativeSocket native_ = kNoSocket;
};

// What a failure means to the component; the rest is the system's code.
enum class SocketError {
  kNone,
  kPortInUse,          // bind: another socket holds the port
  kFamilyUnsupported,  // no such socket on this machine, or not to that family
  kNotOpen,            // the handle holds no socket
  kWouldBlock,         // nothing to receive now, or no room to send
  kOther,
};

struct SocketResult {
  SocketError error = SocketError::kNone;
  int code = 0;  // the system's error number (Linux: errno), 0 when none
  bool ok() const { return error == SocketError::kNone; }
};

// The system's own words for a failure ("Address already in use"), for the
// log; "no error" for a success.
std::string SocketErrorText(const SocketResult& result);

// The result the system gives for kind, for a refusal the caller makes
// itself before asking it (a family the socket does not reach, no socket).
SocketResult SocketFailure(SocketError kind);

// A UDP socket of the family (kIpv4 or kIpv6), non-blocking and not
// inherited by child processes.
SocketResult OpenUdp(IpFamily family, SocketHandle* out);

// --- Before bind ---

// Lets further sockets bind the same port, each hearing the groups it
// joined (SO_REUSEADDR).
SocketResult SharePort(const SocketHandle& socket);

// Lets an IPv6 socket send to and receive from IPv4 too, as mapped
// addresses (IPV6_V6ONLY off).
SocketResult AcceptIpv4Mapped(const SocketHandle& socket);

// Binds the port (0: one the system picks) on every address of the family.
SocketResult BindAnyAddress(const SocketHandle& socket, IpFamily family, uint16_t port);

// The port the socket is bound to; 0 when it cannot tell.
uint16_t BoundPort(const SocketHandle& socket);

// --- Options; the levels are the family's (kIpv4 also for an IPv6 socket
// that maps IPv4) ---

// Best effort, each part on its own: every datagram received tells the
// address it was sent to, and the socket hears only the groups it joined
// itself (on Linux a socket otherwise hears every group any socket of the
// host joined on its port).
void ReportDestinations(const SocketHandle& socket, bool ipv4, bool ipv6);

// Asks the system to stamp each datagram's arrival on the wall clock
// (SO_TIMESTAMPNS); the receive then returns it.
SocketResult StampArrivals(const SocketHandle& socket);

// The traffic class byte (IP_TOS; IPV6_TCLASS): the DSCP and the ECN bits.
SocketResult SetTrafficClass(const SocketHandle& socket, IpFamily level, int value);

// The hop limit of datagrams to a group (IP_MULTICAST_TTL;
// IPV6_MULTICAST_HOPS), 0..255.
SocketResult SetMulticastHops(const SocketHandle& socket, IpFamily level, int hops);

// Whether datagrams to a group come back to receivers on this host
// (IP_MULTICAST_LOOP; IPV6_MULTICAST_LOOP).
SocketResult SetMulticastLoop(const SocketHandle& socket, IpFamily level, bool on);

// The interface datagrams to a group leave by (IP_MULTICAST_IF;
// IPV6_MULTICAST_IF); index as InterfaceIndex gives it, not 0.
SocketResult SetMulticastInterface(const SocketHandle& socket, IpFamily level, unsigned index);

// Adds or drops the socket's membership of a group (IPv4, IPv4-mapped or
// IPv6) on the interface (0: the system's choice; a scoped IPv6 group
// names its own).
SocketResult JoinGroup(const SocketHandle& socket, const Address& group, unsigned index);
SocketResult LeaveGroup(const SocketHandle& socket, const Address& group, unsigned index);

// The longest interface name the system takes (Linux: 15 bytes).
constexpr size_t kMaxInterfaceName = 15;

// The index of the named interface, 0 when none has that name now.
unsigned InterfaceIndex(const char* name);

// --- Traffic ---

// Sends one datagram to the address, whose family the socket must take (an
// IPv6 socket: IPv6 or mapped). Never raises a signal. ok only when the
// system took all size bytes.
SocketResult SendTo(const SocketHandle& socket, const Address& to, const uint8_t* data,
                    size_t size);

struct ReceivedDatagram {
  size_t size = 0;  // its real size: more than the capacity when it was cut
  Address from{};
  Address to{};               // where it was sent (port 0); length 0: not told
  int64_t arrivalRealNs = 0;  // the system's stamp (wall clock, ns since 1970); 0: none
};

// One waiting datagram into buffer (capacity bytes; what does not fit is
// dropped); kWouldBlock when none waits.
SocketResult ReceiveFrom(const SocketHandle& socket, uint8_t* buffer, size_t capacity,
                         ReceivedDatagram* out);

// The most sockets WaitReadable takes at once.
constexpr size_t kMaxWaitedSockets = 4;

struct ReadWait {
  const SocketHandle* socket = nullptr;  // an open one
  bool readable = false;                 // set by WaitReadable
};

// Waits at most timeoutMs (>= 0) until one of count (1..kMaxWaitedSockets)
// sockets has something to read; sets each readable. Returns how many are:
// 0 at the timeout or when a signal cut the wait short, -1 when the system
// refuses the wait (or count is out of range).
int WaitReadable(ReadWait* waits, size_t count, int timeoutMs);

}  // namespace audiolink
