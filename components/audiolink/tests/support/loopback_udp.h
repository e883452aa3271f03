// Test support: the component's own UDP sockets (net/udp_socket.h) on
// loopback, for unit tests that send real datagrams between a link's
// sockets and a peer's: the port the system gave a socket opened on port 0,
// and one datagram read back within a bounded wait.
//
// Threads: the test's. The test opens and closes each socket itself
// (OpenUdpSocket, CloseUdpSocket), as the link does; these only look.
#pragma once

#include <cstdint>
#include <vector>

#include "clock.h"
#include "net/rtp.h"
#include "net/target.h"
#include "net/udp_socket.h"
#include "platform/udp.h"

namespace audiolink {

// The port the system gave a socket opened on port 0; 0 when it cannot say.
inline uint16_t BoundPort(const UdpSocket& socket) {
  return BoundPort(socket.handle);
}

// One datagram waiting on the socket, within a bounded wait (200 tries 1 ms
// apart; loopback delivers at once): its size, *out its bytes (room for one
// more than kMaxDatagram, so that an oversized one shows) and *from its
// sender; -1 when none came.
inline long ReceiveWithin(const UdpSocket& socket, std::vector<uint8_t>* out, Address* from) {
  out->assign(kMaxDatagram + 1, 0);
  Address to;
  for (int i = 0; i < 200; ++i) {
    const long size = ReceiveDatagram(socket, out->data(), out->size(), from, &to);
    if (size >= 0) {
      out->resize(static_cast<size_t>(size));
      return size;
    }
    SystemClock()->SleepUntilNs(SystemClock()->NowNs() + 1000000);
  }
  return -1;
}

}  // namespace audiolink
