// libFuzzer target: runs of datagrams, each from the target or not, each
// with any authentication outcome, through the receive-side vetting, whose
// state carries over from one to the next as on the network thread.
#include <cstddef>
#include <cstdint>

#include "net/rx_vet.h"

namespace {

audiolink::Address Ipv4(uint16_t port) {
  const uint8_t loopback[4] = {127, 0, 0, 1};
  return audiolink::Ipv4Address(loopback, port);
}

}  // namespace

// Each datagram: two bytes of milliseconds since the last, a byte whose low
// bits pick the sender's port and the authentication outcome (and whose
// top bit has a BYE of the locked stream believed first), a length byte,
// then that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audiolink;
  const Address target = Ipv4(6666);
  VetState state;
  RxRules rules;
  rules.frameSamples = 960;
  int64_t now = 0;
  size_t at = 0;
  while (at + 4 <= size) {
    now += (int64_t{data[at]} << 8 | data[at + 1]) * 1000000;
    const uint8_t how = data[at + 2];
    size_t length = data[at + 3];
    at += 4;
    if (length > size - at) length = size - at;
    Arrival arrival;
    arrival.data = data + at;
    arrival.size = length;
    arrival.from = Ipv4((how & 1) != 0 ? 6667 : 6666);
    arrival.target = (how & 2) != 0 ? nullptr : &target;
    arrival.auth = static_cast<Auth>((how >> 2) % 4);
    arrival.nowNs = now;
    // A BYE of the locked stream, believed, before this datagram.
    if ((how & 0x80) != 0) VetStreamEnded(&state, state.ssrc);
    const Vetting vetting = VetDatagram(&state, rules, arrival);
    const bool taken =
        vetting.verdict == Verdict::kStream || vetting.verdict == Verdict::kNewStream;
    // Only a well-formed packet of the locked stream, from the target, that
    // did not fail authentication, is ever played.
    if (taken && (state.phase == StreamPhase::kNone || vetting.packet.ssrc != state.ssrc ||
                  (how & 3) != 0 || arrival.auth == Auth::kForged ||
                  arrival.auth == Auth::kReplayed || vetting.packet.payload < arrival.data ||
                  vetting.packet.payload + vetting.packet.payloadSize > arrival.data + length)) {
      __builtin_trap();
    }
    at += length;
  }
  return 0;
}
