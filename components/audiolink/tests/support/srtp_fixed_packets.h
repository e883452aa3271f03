// A fixed sequence of clear RTP packets and RTCP compounds, and the key
// they are protected under, for the cross-platform SRTP check: srtp_cng.exe
// protects them with our transform on Windows' CNG, and the Linux build
// protects them with libsrtp and wants the very same bytes (SRTP is
// deterministic given key, SSRC, sequence number and ROC).
//
// Pure: the same packets every time, on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiolink {
namespace fixed_srtp {

constexpr size_t kKeyBytes = 30;  // 16 of key, 14 of salt, as the key file holds
constexpr uint32_t kSsrc = 0x5EC0DE01;

enum class Kind : uint8_t { kRtp = 0, kRtcp = 1 };

struct Packet {
  Kind kind;
  std::vector<uint8_t> bytes;
};

inline void FixedKey(uint8_t* key) {
  for (size_t i = 0; i < kKeyBytes; ++i) key[i] = static_cast<uint8_t>(0x35 + 11 * i);
}

// Twelve RTP packets across the ROC's wrap (65530 ... 65535, 0 ... 5) with
// payloads of 0 to 1200 bytes, one with CSRCs and one with a header
// extension, and an RTCP compound after every third.
inline std::vector<Packet> FixedPackets() {
  static const size_t kPayloads[] = {0, 1, 15, 16, 17, 31, 160, 200, 333, 640, 1000, 1200};
  std::vector<Packet> packets;
  for (size_t n = 0; n < 12; ++n) {
    const uint16_t sequence = static_cast<uint16_t>(65530 + n);
    const uint32_t timestamp = 0x10000000u + 960u * static_cast<uint32_t>(n);
    const uint8_t csrcs = n == 4 ? 2 : 0;
    const bool extension = n == 7;
    std::vector<uint8_t> rtp = {static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | csrcs),
                                static_cast<uint8_t>(n == 0 ? 0x80 | 111 : 111),
                                static_cast<uint8_t>(sequence >> 8),
                                static_cast<uint8_t>(sequence),
                                static_cast<uint8_t>(timestamp >> 24),
                                static_cast<uint8_t>(timestamp >> 16),
                                static_cast<uint8_t>(timestamp >> 8),
                                static_cast<uint8_t>(timestamp),
                                static_cast<uint8_t>(kSsrc >> 24),
                                static_cast<uint8_t>(kSsrc >> 16),
                                static_cast<uint8_t>(kSsrc >> 8),
                                static_cast<uint8_t>(kSsrc)};
    for (int i = 0; i < 4 * csrcs; ++i) rtp.push_back(static_cast<uint8_t>(0xC0 + i));
    if (extension) rtp.insert(rtp.end(), {0xBE, 0xDE, 0, 1, 0x10, 0xAA, 0, 0});
    for (size_t i = 0; i < kPayloads[n]; ++i) {
      rtp.push_back(static_cast<uint8_t>((n * 37 + i * 13) & 0xFF));
    }
    packets.push_back({Kind::kRtp, rtp});
    if (n % 3 == 2) {
      const size_t size = 8 + 20 * (n / 3);
      std::vector<uint8_t> rtcp(size, static_cast<uint8_t>(0x40 + n));
      rtcp[0] = 0x80;
      rtcp[1] = 200;
      rtcp[2] = static_cast<uint8_t>((size / 4 - 1) >> 8);
      rtcp[3] = static_cast<uint8_t>(size / 4 - 1);
      for (int i = 0; i < 4; ++i)
        rtcp[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
      packets.push_back({Kind::kRtcp, rtcp});
    }
  }
  return packets;
}

}  // namespace fixed_srtp
}  // namespace audiolink
