// udp_check: the component's socket layer (platform/udp.h, address.h) on
// Winsock, proven under Wine by the Linux build's PlatformWindows test
// (tests/wine/): address text both ways, a taken port told apart, waiting
// on two sockets, a cut datagram's real size, source and destination, and
// IPv6 on loopback.
//
// One thread. Standard output gets "ok" when everything held; exit status
// 0 then, 1 when anything did not (standard error says what).
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "check.h"
#include "platform/address.h"
#include "platform/udp.h"

namespace {

using namespace audiolink;

void AddressText() {
  const struct {
    const char* text;
    const char* written;  // null: refused
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"ff15:0:0::7:7", "ff15::7:7"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"2001:DB8::1", "2001:db8::1"},
      {"localhost", nullptr},
      {"1.2.3.4:5", nullptr},
      {"256.1.1.1", nullptr},
  };
  for (const auto& c : cases) {
    Address address{};
    const bool taken = AddressFromText(c.text, 5004, &address);
    Check(taken == (c.written != nullptr), std::string("taken or refused: ") + c.text);
    if (!taken || c.written == nullptr) continue;
    Check(audiolink::AddressText(address) == c.written, std::string("written back: ") + c.text);
    Check(PortOf(address) == 5004, std::string("port: ") + c.text);
  }
}

void TakenPort() {
  SocketHandle holder, intruder;
  Check(OpenUdp(IpFamily::kIpv4, &holder).ok() && OpenUdp(IpFamily::kIpv4, &intruder).ok(),
        "two IPv4 sockets open");
  Check(BindAnyAddress(holder, IpFamily::kIpv4, 0).ok(), "a port of the system's choice");
  const uint16_t port = BoundPort(holder);
  Check(port != 0, "the bound port is told");
  const SocketResult bound = BindAnyAddress(intruder, IpFamily::kIpv4, port);
  Check(bound.error == SocketError::kPortInUse,
        "a taken port says so, not: " + SocketErrorText(bound));
  Check(!SocketErrorText(bound).empty(), "a failure has words");
}

void WaitAndReceive(IpFamily family, const char* loopback) {
  const std::string name = loopback;
  SocketHandle quiet, busy;
  Check(OpenUdp(family, &quiet).ok() && OpenUdp(family, &busy).ok(), name + ": sockets open");
  Check(BindAnyAddress(quiet, family, 0).ok() && BindAnyAddress(busy, family, 0).ok(),
        name + ": bound");
  ReportDestinations(busy, family == IpFamily::kIpv4, family == IpFamily::kIpv6);
  ReadWait waits[2] = {{.socket = &quiet}, {.socket = &busy}};
  Check(WaitReadable(waits, 2, 0) == 0, name + ": nothing to read yet");
  uint8_t buffer[8];
  ReceivedDatagram datagram;
  Check(ReceiveFrom(busy, buffer, sizeof buffer, &datagram).error == SocketError::kWouldBlock,
        name + ": an empty socket would block");
  Address to{};
  Check(AddressFromText(loopback, BoundPort(busy), &to), name + ": loopback's address");
  uint8_t sent[20];
  for (size_t i = 0; i < sizeof sent; ++i) sent[i] = static_cast<uint8_t>(i);
  Check(SendTo(quiet, to, sent, sizeof sent).ok(), name + ": sent");
  // Loopback delivers at once; the bound is for a stalled machine.
  Check(WaitReadable(waits, 2, 5000) == 1 && !waits[0].readable && waits[1].readable,
        name + ": the wait names the socket with a datagram");
  Check(ReceiveFrom(busy, buffer, sizeof buffer, &datagram).ok(), name + ": received");
  Check(datagram.size > sizeof buffer, name + ": a cut datagram is longer than the buffer");
  Check(std::memcmp(buffer, sent, sizeof buffer) == 0, name + ": its first bytes");
  Check(PortOf(datagram.from) == BoundPort(quiet), name + ": its source port");
  Check(audiolink::AddressText(datagram.from) == loopback, name + ": its source");
  Check(audiolink::AddressText(datagram.to) == loopback, name + ": where it was sent");
  Check(WaitReadable(waits, 0, 0) == -1, name + ": no sockets to wait on is refused");
}

}  // namespace

int main() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    std::fprintf(stderr, "Winsock does not start\n");
    return 1;
  }
  AddressText();
  TakenPort();
  WaitAndReceive(IpFamily::kIpv4, "127.0.0.1");
  WaitAndReceive(IpFamily::kIpv6, "::1");
  WSACleanup();
  if (CheckFailures() != 0) return 1;
  std::printf("ok\n");
  return 0;
}
