// Keys and sessions for the SRTP tests: a key made from a seed (two ends
// with the same seed share it), its text, and one end's session over it.
//
// Lifecycle: an SrtpEnd opens its session when made and closes it when it
// goes, within one test. Threads: the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "security/srtp_key.h"
#include "security/srtp_session.h"

namespace audiolink {

// A key's bytes: seed, seed + 7, seed + 14, ... (seed 0: 0x00, 0x07, ... 0xCB).
inline SrtpKey KeyOf(uint8_t seed) {
  SrtpKey key;
  for (size_t i = 0; i < kSrtpKeyBytes; ++i) key.bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}

// KeyOf(0) as a key file or an SDP's crypto line holds it.
inline const std::string kKeyText = EncodeBase64(KeyOf(0).bytes, kSrtpKeyBytes);

constexpr uint32_t kSenderSsrc = 0x11223344;
constexpr uint32_t kReceiverSsrc = 0x55667788;

// One end's session over KeyOf(seed), closed at the end of the test.
struct SrtpEnd {
  SrtpSession session;
  SrtpEnd(uint8_t seed, uint32_t ssrc) { EXPECT_TRUE(OpenSrtp(KeyOf(seed), ssrc, &session)); }
  ~SrtpEnd() { CloseSrtp(&session); }
  SrtpEnd(const SrtpEnd&) = delete;
  SrtpEnd& operator=(const SrtpEnd&) = delete;
};

}  // namespace audiolink
