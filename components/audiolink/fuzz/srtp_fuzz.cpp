// libFuzzer target: the keyed receive path. Any bytes through unprotect and
// then vetting; and any RTP packet protected by one end and unprotected by
// the other, which must give back the same packet once, a replay the second
// time, and a refusal when a byte of it is changed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/rtp.h"
#include "net/rx_vet.h"
#include "security/srtp_session.h"

namespace {

using namespace audiolink;

constexpr uint32_t kSenderSsrc = 0x01020304;
constexpr uint32_t kReceiverSsrc = 0x0A0B0C0D;

SrtpKey Key() {
  SrtpKey key;
  for (size_t i = 0; i < kSrtpKeyBytes; ++i) key.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return key;
}

Auth AuthOf(Unprotect outcome) {
  switch (outcome) {
    case Unprotect::kPass:
      return Auth::kAuthentic;
    case Unprotect::kReplayed:
      return Auth::kReplayed;
    case Unprotect::kUnauthentic:
    case Unprotect::kOwnSsrc:
      break;
  }
  return Auth::kForged;
}

void Vet(VetState* state, const uint8_t* data, size_t size, Auth auth) {
  const uint8_t any[4] = {0, 0, 0, 0};
  const Address from = Ipv4Address(any, 0);
  RxRules rules;
  rules.accept = Accept::kAnyone;
  Arrival arrival;
  arrival.data = data;
  arrival.size = size;
  arrival.from = from;
  arrival.auth = auth;
  const Vetting vetting = VetDatagram(state, rules, arrival);
  if (auth != Auth::kAuthentic &&
      (vetting.verdict == Verdict::kStream || vetting.verdict == Verdict::kNewStream)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fresh contexts for each input: libsrtp keeps a stream per SSRC seen.
  SrtpSession sender, receiver;
  if (!OpenSrtp(Key(), kSenderSsrc, &sender) || !OpenSrtp(Key(), kReceiverSsrc, &receiver)) {
    __builtin_trap();
  }
  VetState state;
  uint8_t buffer[kMaxDatagram + kSrtpTrailerRoom];
  if (size <= kMaxDatagram) {
    // As it came from the network.
    std::memcpy(buffer, data, size);
    long length = static_cast<long>(size);
    const Unprotect outcome = SrtpUnprotect(&receiver, buffer, &length);
    if (outcome == Unprotect::kPass &&
        (length < kRtpHeaderSize || length > static_cast<long>(size))) {
      __builtin_trap();
    }
    Vet(&state, buffer, outcome == Unprotect::kPass ? static_cast<size_t>(length) : size,
        AuthOf(outcome));
  }
  // As the sender writes it: a packet TX could have made.
  RtpPacket packet;
  if (size > static_cast<size_t>(kMaxDatagram) - kSrtpTrailerRoom ||
      !ParseRtp(data, size, &packet) || packet.ssrc == kReceiverSsrc) {
    CloseSrtp(&sender);
    CloseSrtp(&receiver);
    return 0;
  }
  std::memcpy(buffer, data, size);
  const int sealed = SrtpProtect(&sender, buffer, static_cast<int>(size));
  if (sealed > 0) {
    uint8_t copy[sizeof buffer];
    std::memcpy(copy, buffer, static_cast<size_t>(sealed));
    long length = sealed;
    if (SrtpUnprotect(&receiver, buffer, &length) != Unprotect::kPass ||
        length != static_cast<long>(size) || std::memcmp(buffer, data, size) != 0) {
      __builtin_trap();
    }
    Vet(&state, buffer, static_cast<size_t>(length), Auth::kAuthentic);
    std::memcpy(buffer, copy, static_cast<size_t>(sealed));
    length = sealed;
    if (SrtpUnprotect(&receiver, buffer, &length) != Unprotect::kReplayed) __builtin_trap();
    std::memcpy(buffer, copy, static_cast<size_t>(sealed));
    buffer[size % static_cast<size_t>(sealed)] ^= 0x40;
    length = sealed;
    if (SrtpUnprotect(&receiver, buffer, &length) == Unprotect::kPass) __builtin_trap();
  }
  CloseSrtp(&sender);
  CloseSrtp(&receiver);
  return 0;
}
