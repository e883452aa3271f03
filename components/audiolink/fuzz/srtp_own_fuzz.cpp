// libFuzzer target: our own SRTP transform (security/srtp_transform.h)
// against libsrtp, side by side. The input is a script: RTP packets and
// RTCP compounds of its choosing protected by both senders, which must make
// the same bytes and refuse the same ones; stored packets delivered again,
// in any order, with any byte changed or none; and raw datagrams. Both
// receivers must give the same verdict and the same clear bytes for every
// delivery. Any difference traps.
#include <srtp2/srtp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "security/srtp_nettle.h"
#include "security/srtp_transform.h"
#include "tests/support/libsrtp_verdict.h"

namespace {

using namespace audiolink;

constexpr size_t kKeyBytes = kSrtpMasterKeyBytes + kSrtpMasterSaltBytes;
constexpr size_t kStored = 16;
constexpr size_t kRoom = 64;
const uint32_t kSsrcs[] = {0x01020304, 0xCAFEF00D};

// libsrtp's verdict; a failure inside libsrtp must be one of our
// primitives' too.
SrtpVerdict VerdictOf(srtp_err_status_t status) {
  return VerdictOfLibsrtp(status).value_or(SrtpVerdict::kCryptoFailed);
}

srtp_t Libsrtp(srtp_ssrc_type_t direction) {
  uint8_t key[kKeyBytes];
  for (size_t i = 0; i < kKeyBytes; ++i) key[i] = static_cast<uint8_t>(i * 5 + 3);
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction;
  policy.key = key;
  policy.window_size = 128;
  policy.allow_repeat_tx = 0;
  srtp_t context = nullptr;
  if (srtp_create(&context, &policy) != srtp_err_status_ok) __builtin_trap();
  return context;
}

void Open(SrtpTransform* transform) {
  uint8_t key[kKeyBytes];
  for (size_t i = 0; i < kKeyBytes; ++i) key[i] = static_cast<uint8_t>(i * 5 + 3);
  NettlePrimitives primitives;
  if (OpenSrtpTransform(&primitives, key, transform) != SrtpOpen::kOpened) __builtin_trap();
}

struct Stored {
  bool rtp;
  std::vector<uint8_t> bytes;
};

// The script's reader: a byte at a time, zero once it runs out.
struct Script {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

struct Sides {
  SrtpTransform ourSender, ourReceiver;
  srtp_t theirSender = Libsrtp(ssrc_any_outbound);
  srtp_t theirReceiver = Libsrtp(ssrc_any_inbound);
  Sides() {
    Open(&ourSender);
    Open(&ourReceiver);
  }
  ~Sides() {
    srtp_dealloc(theirSender);
    srtp_dealloc(theirReceiver);
  }
};

void Protect(Sides* sides, bool rtp, const std::vector<uint8_t>& clear,
             std::vector<Stored>* stored) {
  std::vector<uint8_t> mine = clear, theirs = clear;
  mine.resize(clear.size() + kRoom);
  theirs.resize(clear.size() + kRoom);
  size_t size = 0;
  int length = static_cast<int>(clear.size());
  const SrtpVerdict verdict =
      rtp ? SrtpProtectRtp(&sides->ourSender, mine.data(), clear.size(), mine.size(), &size)
          : SrtpProtectRtcp(&sides->ourSender, mine.data(), clear.size(), mine.size(), &size);
  const srtp_err_status_t status =
      rtp ? srtp_protect(sides->theirSender, theirs.data(), &length)
          : srtp_protect_rtcp(sides->theirSender, theirs.data(), &length);
  if (verdict != VerdictOf(status)) __builtin_trap();
  if (verdict != SrtpVerdict::kPass) return;
  if (size != static_cast<size_t>(length) || std::memcmp(mine.data(), theirs.data(), size) != 0) {
    __builtin_trap();
  }
  mine.resize(size);
  if (stored->size() == kStored) stored->erase(stored->begin());
  stored->push_back({rtp, mine});
}

void Deliver(Sides* sides, bool rtp, const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> mine = packet, theirs = packet;
  size_t size = mine.size();
  int length = static_cast<int>(theirs.size());
  const SrtpVerdict verdict = rtp ? SrtpUnprotectRtp(&sides->ourReceiver, mine.data(), &size)
                                  : SrtpUnprotectRtcp(&sides->ourReceiver, mine.data(), &size);
  const srtp_err_status_t status =
      rtp ? srtp_unprotect(sides->theirReceiver, theirs.data(), &length)
          : srtp_unprotect_rtcp(sides->theirReceiver, theirs.data(), &length);
  if (verdict != VerdictOf(status)) __builtin_trap();
  if (verdict == SrtpVerdict::kPass &&
      (size != static_cast<size_t>(length) || std::memcmp(mine.data(), theirs.data(), size) != 0)) {
    __builtin_trap();
  }
}

std::vector<uint8_t> RtpOf(Script* script) {
  const uint8_t flags = script->Next();
  const uint8_t csrcs = flags & 3;
  const bool extension = (flags & 4) != 0;
  const uint32_t ssrc = kSsrcs[(flags >> 3) & 1];
  std::vector<uint8_t> packet = {static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | csrcs),
                                 111,
                                 script->Next(),
                                 script->Next(),
                                 0,
                                 0,
                                 0,
                                 0,
                                 static_cast<uint8_t>(ssrc >> 24),
                                 static_cast<uint8_t>(ssrc >> 16),
                                 static_cast<uint8_t>(ssrc >> 8),
                                 static_cast<uint8_t>(ssrc)};
  packet.resize(packet.size() + 4u * csrcs, 0xC5);
  if (extension) packet.insert(packet.end(), {0xBE, 0xDE, 0, 1, 1, 2, 3, 4});
  packet.resize(packet.size() + script->Next(), 0x5A);
  return packet;
}

std::vector<uint8_t> RtcpOf(Script* script) {
  const uint8_t shape = script->Next();
  const uint32_t ssrc = kSsrcs[shape & 1];
  std::vector<uint8_t> packet(8 + 4u * (shape >> 1), 0x3C);
  packet[0] = 0x80;
  packet[1] = 200;
  packet[2] = 0;
  packet[3] = static_cast<uint8_t>(packet.size() / 4 - 1);
  for (int i = 0; i < 4; ++i)
    packet[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialized = srtp_init() == srtp_err_status_ok;
  if (!initialized) __builtin_trap();
  Sides sides;
  std::vector<Stored> stored;
  Script script{data, size};
  for (int step = 0; step < 64 && script.More(); ++step) {
    const uint8_t op = script.Next();
    switch (op & 3) {
      case 0:
        Protect(&sides, true, RtpOf(&script), &stored);
        break;
      case 1:
        Protect(&sides, false, RtcpOf(&script), &stored);
        break;
      case 2: {
        const size_t which = script.Next();
        const size_t at = script.Next();
        const uint8_t mask = script.Next();
        if (stored.empty()) break;
        Stored packet = stored[which % stored.size()];
        packet.bytes[at % packet.bytes.size()] ^= mask;
        Deliver(&sides, packet.rtp, packet.bytes);
        break;
      }
      case 3: {
        std::vector<uint8_t> raw(script.Next());
        for (uint8_t& byte : raw) byte = script.Next();
        Deliver(&sides, (op & 4) != 0, raw);
        break;
      }
    }
  }
  return 0;
}
