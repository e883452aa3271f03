// The RTP parser and header writer.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "net/rtp.h"

namespace audiolink {
namespace {

// --- RTP parsing ---------------------------------------------------------
struct RtpCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
  size_t payloadOffset;
  size_t payloadSize;
};

void PrintTo(const RtpCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<uint8_t> Packet(uint8_t first, std::vector<uint8_t> rest) {
  std::vector<uint8_t> bytes = {first, 0xEF, 0x12, 0x34, 0, 0, 0x03, 0xC0, 0xAA, 0xBB, 0xCC, 0xDD};
  // Byte by byte: GCC 12's link-time inlining takes an empty range's copy
  // for a read past a buffer (-Wstringop-overread).
  for (uint8_t byte : rest) bytes.push_back(byte);
  return bytes;
}

class RtpCases : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpCases, AcceptsOnlyWellFormed) {
  const RtpCase& c = GetParam();
  RtpPacket packet{};
  ASSERT_EQ(ParseRtp(c.bytes.data(), c.bytes.size(), &packet), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(packet.payload - c.bytes.data(), static_cast<ptrdiff_t>(c.payloadOffset));
  EXPECT_EQ(packet.payloadSize, c.payloadSize);
  EXPECT_TRUE(packet.marker);
  EXPECT_EQ(packet.payloadType, 111);
  EXPECT_EQ(packet.sequence, 0x1234);
  EXPECT_EQ(packet.timestamp, 0x3C0u);
  EXPECT_EQ(packet.ssrc, 0xAABBCCDDu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpCases,
    ::testing::Values(
        RtpCase{"Plain", Packet(0x80, {7, 8}), true, 12, 2},
        RtpCase{"TwoCsrc", Packet(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9}), true, 20, 1},
        RtpCase{"Extension", Packet(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 9, 9}), true, 20, 2},
        RtpCase{"Padding", Packet(0xA0, {5, 6, 7, 0, 0, 3}), true, 12, 3},
        RtpCase{"HeaderOnly", Packet(0x80, {}), false, 0, 0},
        RtpCase{"Short", {0x80, 0xEF, 0, 0}, false, 0, 0},
        RtpCase{"Version1", Packet(0x40, {7}), false, 0, 0},
        RtpCase{"CsrcPastEnd", Packet(0x83, {0, 0, 0, 1, 0, 0, 0, 2}), false, 0, 0},
        RtpCase{"ExtensionCut", Packet(0x90, {0xBE, 0xDE}), false, 0, 0},
        RtpCase{"ExtensionPastEnd", Packet(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4, 9}), false, 0, 0},
        RtpCase{"ExtensionLeavesNoPayload", Packet(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}), false, 0,
                0},
        RtpCase{"PaddingZero", Packet(0xA0, {5, 0}), false, 0, 0},
        RtpCase{"PaddingPastPayload", Packet(0xA0, {5, 9}), false, 0, 0},
        RtpCase{"PaddingIsAll", Packet(0xA0, {5, 2}), false, 0, 0},
        RtpCase{"Oversized", Packet(0x80, std::vector<uint8_t>(kMaxDatagram - 11, 1)), false, 0,
                0}),
    [](const ::testing::TestParamInfo<RtpCase>& info) { return info.param.name; });

TEST(Rtp, WrittenHeaderParsesBack) {
  uint8_t bytes[13] = {};
  WriteRtpHeader(bytes, true, 111, 0xFFFE, 0xDEADBEEF, 0x01020304);
  RtpPacket packet{};
  ASSERT_TRUE(ParseRtp(bytes, sizeof bytes, &packet));
  EXPECT_EQ(packet.sequence, 0xFFFE);
  EXPECT_EQ(packet.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(packet.ssrc, 0x01020304u);
  EXPECT_TRUE(packet.marker);
}

// The RTP clock across a stop of any length: only the value modulo 2^32
// matters, but the product of nanoseconds and rate overflows int64 after
// about 53 hours.
TEST(Rtp, TicksForAnySpan) {
  constexpr int64_t kHourNs = int64_t{3600} * 1000000000;
  struct {
    const char* name;
    int64_t elapsedNs;
    uint32_t ticks;
  } cases[] = {
      {"negative", -20000000, 0},
      {"zero", 0, 0},
      {"under a tick", 20833, 0},
      {"one tick", 20834, 1},
      {"a frame", 20000000, 960},
      {"a second less a nanosecond", 999999999, 47999},
      {"53 hours", 53 * kHourNs, 568465408u},
      {"54 hours", 54 * kHourNs, 741265408u},
      {"1000 hours", 1000 * kHourNs, 1001308160u},
      {"1e18 ns", 1000000000000000000, 3740467200u},
      {"the longest span", INT64_MAX, 923864645u},
  };
  for (const auto& c : cases) EXPECT_EQ(RtpTicks(c.elapsedNs, 48000), c.ticks) << c.name;
}

}  // namespace
}  // namespace audiolink
