// RTCP: the compound packet's bytes (rtcp.h) against fixtures written from
// RFC 3550's layout, the parser's refusals, the receiver's figures and the
// round trip (rtcp_report.h), and the interval (rtcp_interval.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "net/rtcp.h"
#include "net/rtcp_interval.h"
#include "net/rtcp_report.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    for (uint8_t byte : part) all.push_back(byte);
  }
  return all;
}

std::string Cname(const RtcpFound& found) {
  return std::string(found.cname, found.cnameSize);
}

// --- Fixture 1: an SR with one block, then SDES ---------------------------
const Bytes kSrPart = {
    0x81, 200,  0x00, 0x0C,  // V=2 P=0 RC=1, SR, 13 words - 1
    0x11, 0x22, 0x33, 0x44,  // our SSRC
    0xE8, 0xA1, 0xB2, 0xC3,  // NTP seconds
    0x80, 0x00, 0x00, 0x00,  // NTP fraction: half a second
    0x00, 0x0F, 0x42, 0x40,  // RTP timestamp 1000000
    0x00, 0x00, 0x01, 0xF4,  // 500 packets
    0x00, 0x00, 0xFA, 0x00,  // 64000 octets
    0x55, 0x66, 0x77, 0x88,  // block: about SSRC 0x55667788
    0x40,                    // fraction lost 64/256
    0x00, 0x00, 0x0A,        // cumulative lost 10
    0x00, 0x01, 0x00, 0x05,  // extended highest: cycle 1, sequence 5
    0x00, 0x00, 0x00, 0xF0,  // jitter 240
    0xB2, 0xC3, 0x80, 0x00,  // LSR
    0x00, 0x01, 0x80, 0x00,  // DLSR 1.5 s
};
const Bytes kSrSdesPart = {
    0x81, 202,  0x00, 0x03,  // V=2 P=0 SC=1, SDES, 4 words - 1
    0x11, 0x22, 0x33, 0x44,  // chunk: our SSRC
    0x01, 0x02, 'a',  'b',   // CNAME, 2 octets
    0x00, 0x00, 0x00, 0x00,  // items end on a boundary: a whole word of nulls
};

RtcpOutgoing SrOutgoing() {
  RtcpOutgoing what;
  what.ssrc = 0x11223344;
  what.sent = true;
  what.sender = {
      .ntp = 0xE8A1B2C380000000u, .rtpTimestamp = 1000000, .packets = 500, .octets = 64000};
  what.haveBlock = true;
  what.block = {.ssrc = 0x55667788,
                .fractionLost = 64,
                .cumulativeLost = 10,
                .extendedMax = 0x00010005,
                .jitter = 240,
                .lsr = 0xB2C38000,
                .dlsr = 0x00018000};
  what.cname = "ab";
  return what;
}

// --- Fixture 2: an RR with one block, SDES, BYE ---------------------------
const Bytes kRrPart = {
    0x81, 201,  0x00, 0x07,  // V=2 P=0 RC=1, RR, 8 words - 1
    0x0A, 0x0B, 0x0C, 0x0D,  // the reporter's SSRC
    0x01, 0x02, 0x03, 0x04,  // block: about SSRC 0x01020304
    0x00,                    // fraction lost 0
    0xFF, 0xFF, 0xFD,        // cumulative lost -3 (duplicates)
    0x00, 0x00, 0xFF, 0xFF,  // extended highest: cycle 0, sequence 65535
    0x00, 0x00, 0x01, 0x2C,  // jitter 300
    0x00, 0x00, 0x00, 0x00,  // LSR: no SR yet
    0x00, 0x00, 0x00, 0x00,  // DLSR
};
const Bytes kRrSdesPart = {
    0x81, 202,  0x00, 0x04,  // V=2 P=0 SC=1, SDES, 5 words - 1
    0x0A, 0x0B, 0x0C, 0x0D,  // chunk: the reporter's SSRC
    0x01, 0x09, 'u',  's',   // CNAME, 9 octets
    'e',  'r',  '@',  'h',   //
    'o',  's',  't',  0x00,  // one null octet ends the items on a boundary
};
const Bytes kByePart = {
    0x81, 203,  0x00, 0x01,  // V=2 P=0 SC=1, BYE, 2 words - 1
    0x0A, 0x0B, 0x0C, 0x0D,  // the reporter's SSRC leaves
};

RtcpOutgoing RrOutgoing() {
  RtcpOutgoing what;
  what.ssrc = 0x0A0B0C0D;
  what.haveBlock = true;
  what.block = {.ssrc = 0x01020304, .cumulativeLost = -3, .extendedMax = 0xFFFF, .jitter = 300};
  what.cname = "user@host";
  what.bye = true;
  return what;
}

TEST(RtcpFixture, SrWrittenByteForByte) {
  uint8_t out[kMaxRtcpBuilt];
  const size_t size = BuildRtcp(SrOutgoing(), out, sizeof out);
  EXPECT_EQ(Bytes(out, out + size), Cat({kSrPart, kSrSdesPart}));
}

TEST(RtcpFixture, RrSdesByeWrittenByteForByte) {
  uint8_t out[kMaxRtcpBuilt];
  const size_t size = BuildRtcp(RrOutgoing(), out, sizeof out);
  EXPECT_EQ(Bytes(out, out + size), Cat({kRrPart, kRrSdesPart, kByePart}));
}

TEST(RtcpFixture, SrParsed) {
  const Bytes bytes = Cat({kSrPart, kSrSdesPart});
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x55667788);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  const RtcpFound& found = parsed.found;
  EXPECT_EQ(found.ssrc, 0x11223344u);
  ASSERT_TRUE(found.haveSenderInfo);
  EXPECT_EQ(found.sender.ntp, 0xE8A1B2C380000000u);
  EXPECT_EQ(found.sender.rtpTimestamp, 1000000u);
  EXPECT_EQ(found.sender.packets, 500u);
  EXPECT_EQ(found.sender.octets, 64000u);
  ASSERT_TRUE(found.haveBlock);
  EXPECT_EQ(found.block.fractionLost, 64);
  EXPECT_EQ(found.block.cumulativeLost, 10);
  EXPECT_EQ(found.block.extendedMax, 0x00010005u);
  EXPECT_EQ(found.block.jitter, 240u);
  EXPECT_EQ(found.block.lsr, 0xB2C38000u);
  EXPECT_EQ(found.block.dlsr, 0x00018000u);
  EXPECT_EQ(found.blocks, 1);
  ASSERT_TRUE(found.haveCname);
  EXPECT_EQ(Cname(found), "ab");
  EXPECT_EQ(found.byeCount, 0);
  EXPECT_FALSE(found.byeFromSender);
}

TEST(RtcpFixture, RrSdesByeParsed) {
  const Bytes bytes = Cat({kRrPart, kRrSdesPart, kByePart});
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x01020304);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  const RtcpFound& found = parsed.found;
  EXPECT_EQ(found.ssrc, 0x0A0B0C0Du);
  EXPECT_FALSE(found.haveSenderInfo);
  ASSERT_TRUE(found.haveBlock);
  EXPECT_EQ(found.block.cumulativeLost, -3);
  EXPECT_EQ(found.block.extendedMax, 0xFFFFu);
  EXPECT_EQ(found.block.jitter, 300u);
  EXPECT_EQ(found.block.lsr, 0u);
  EXPECT_EQ(Cname(found), "user@host");
  ASSERT_EQ(found.byeCount, 1);
  EXPECT_EQ(found.bye[0], 0x0A0B0C0Du);
  EXPECT_TRUE(found.byeFromSender);
}

TEST(RtcpFixture, BlockAboutAnotherSourceIsNotOurs) {
  const Bytes bytes = Cat({kRrPart, kRrSdesPart});
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x99999999);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_FALSE(parsed.found.haveBlock);
  EXPECT_EQ(parsed.found.blocks, 1);
}

// Every prefix is refused, but for those ending between packets (each a
// compound of its own).
TEST(RtcpFixture, EveryCutRefused) {
  const Bytes bytes = Cat({kRrPart, kRrSdesPart, kByePart});
  for (size_t size = 0; size <= bytes.size(); ++size) {
    const bool whole = size == 32 || size == 52 || size == 60;
    EXPECT_EQ(ParseRtcp(bytes.data(), size, 0x01020304).verdict == RtcpVerdict::kValid, whole)
        << size;
  }
}

// --- Round trips ----------------------------------------------------------
struct TripCase {
  const char* name;
  bool sent;
  bool haveBlock;
  bool bye;
  size_t cnameSize;
  int32_t cumulativeLost;
  int32_t parsedLost;
};

void PrintTo(const TripCase& c, std::ostream* out) {
  *out << c.name;
}

class RtcpTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(RtcpTrip, ParsesBackAsBuilt) {
  const TripCase& c = GetParam();
  std::string cname;
  for (size_t i = 0; i < c.cnameSize; ++i) cname.push_back(static_cast<char>('!' + i % 90));
  RtcpOutgoing what;
  what.ssrc = 0xCAFEF00D;
  what.sent = c.sent;
  what.sender = {
      .ntp = 0x0123456789ABCDEFu, .rtpTimestamp = 0xFFFFFFFF, .packets = 0x80000001, .octets = 7};
  what.haveBlock = c.haveBlock;
  what.block = {.ssrc = 0xBEEF,
                .fractionLost = 255,
                .cumulativeLost = c.cumulativeLost,
                .extendedMax = 0xFFFF0000,
                .jitter = 0xFFFFFFFF,
                .lsr = 1,
                .dlsr = 0xFFFFFFFF};
  what.cname = cname;
  what.bye = c.bye;
  uint8_t out[kMaxRtcpBuilt];
  const size_t size = BuildRtcp(what, out, sizeof out);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(size % 4, 0u);
  EXPECT_TRUE(LooksLikeRtcp(out, size));
  const RtcpParsed parsed = ParseRtcp(out, size, 0xBEEF);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  const RtcpFound& found = parsed.found;
  EXPECT_EQ(found.ssrc, what.ssrc);
  EXPECT_EQ(out[1], c.sent ? kRtcpSr : kRtcpRr);
  ASSERT_EQ(found.haveSenderInfo, c.sent);
  if (c.sent) {
    EXPECT_EQ(found.sender.ntp, what.sender.ntp);
    EXPECT_EQ(found.sender.rtpTimestamp, what.sender.rtpTimestamp);
    EXPECT_EQ(found.sender.packets, what.sender.packets);
    EXPECT_EQ(found.sender.octets, what.sender.octets);
  }
  ASSERT_EQ(found.haveBlock, c.haveBlock);
  if (c.haveBlock) {
    EXPECT_EQ(found.block.ssrc, what.block.ssrc);
    EXPECT_EQ(found.block.fractionLost, what.block.fractionLost);
    EXPECT_EQ(found.block.cumulativeLost, c.parsedLost);
    EXPECT_EQ(found.block.extendedMax, what.block.extendedMax);
    EXPECT_EQ(found.block.jitter, what.block.jitter);
    EXPECT_EQ(found.block.lsr, what.block.lsr);
    EXPECT_EQ(found.block.dlsr, what.block.dlsr);
  }
  ASSERT_TRUE(found.haveCname);
  EXPECT_EQ(Cname(found), cname);
  EXPECT_EQ(found.byeFromSender, c.bye);
  EXPECT_EQ(found.byeCount, c.bye ? 1 : 0);
  // One octet less room than it needs: nothing written.
  EXPECT_EQ(BuildRtcp(what, out, size - 1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpTrip,
    ::testing::Values(TripCase{"SrBlockCname1", true, true, false, 1, 5, 5},
                      TripCase{"SrNoBlockCname2", true, false, false, 2, 0, 0},
                      TripCase{"RrBlockCname3Bye", false, true, true, 3, -1, -1},
                      TripCase{"RrNoBlockCname4", false, false, false, 4, 0, 0},
                      TripCase{"SrByeCname255", true, true, true, 255, 0, 0},
                      TripCase{"LostTop", false, true, false, 5, 0x7FFFFF, 0x7FFFFF},
                      TripCase{"LostBottom", false, true, false, 5, -0x800000, -0x800000},
                      TripCase{"LostClampedHigh", true, true, false, 6, 90000000, 0x7FFFFF},
                      TripCase{"LostClampedLow", true, true, false, 7, -90000000, -0x800000}),
    [](const ::testing::TestParamInfo<TripCase>& info) { return info.param.name; });

TEST(RtcpBuild, RefusesCnameOutOfRange) {
  uint8_t out[kMaxRtcpBuilt + 8];
  RtcpOutgoing what = SrOutgoing();
  what.cname = "";
  EXPECT_EQ(BuildRtcp(what, out, sizeof out), 0u);
  const std::string tooLong(kMaxCname + 1, 'x');
  what.cname = tooLong;
  EXPECT_EQ(BuildRtcp(what, out, sizeof out), 0u);
  EXPECT_EQ(BuildRtcp(SrOutgoing(), nullptr, 100), 0u);
}

// --- What the parser refuses, and what it takes ---------------------------
struct ParseCase {
  const char* name;
  std::function<Bytes()> bytes;
  RtcpVerdict verdict;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

// Fixture 2 with a change.
Bytes Changed(const std::function<void(Bytes*)>& change) {
  Bytes bytes = Cat({kRrPart, kRrSdesPart, kByePart});
  change(&bytes);
  return bytes;
}

// The last packet (BYE) padded with count octets, its length grown.
Bytes PaddedBye(uint8_t count, size_t octets) {
  Bytes bytes = Cat({kRrPart, kRrSdesPart, kByePart});
  bytes[52] |= 0x20;
  bytes[55] = static_cast<uint8_t>(1 + octets / 4);
  for (size_t i = 1; i < octets; ++i) bytes.push_back(0);
  bytes.push_back(count);
  return bytes;
}

// An SDES packet of the reporter after the RR, with this body.
Bytes WithSdes(int count, const Bytes& body) {
  Bytes bytes = kRrPart;
  bytes.push_back(static_cast<uint8_t>(0x80 | count));
  bytes.push_back(kRtcpSdes);
  bytes.push_back(0);
  bytes.push_back(static_cast<uint8_t>(body.size() / 4));
  for (uint8_t byte : body) bytes.push_back(byte);
  return bytes;
}

class RtcpParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RtcpParse, Verdict) {
  const ParseCase& c = GetParam();
  const Bytes bytes = c.bytes();
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x01020304);
  EXPECT_EQ(parsed.verdict, c.verdict);
  if (c.verdict != RtcpVerdict::kValid) {
    // Nothing of a refused compound comes out.
    EXPECT_EQ(parsed.found.ssrc, 0u);
    EXPECT_FALSE(parsed.found.haveBlock);
    EXPECT_FALSE(parsed.found.haveCname);
    EXPECT_EQ(parsed.found.byeCount, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpParse,
    ::testing::Values(
        ParseCase{"Fixture", [] { return Changed([](Bytes*) {}); }, RtcpVerdict::kValid},
        ParseCase{"Empty", [] { return Bytes{}; }, RtcpVerdict::kTruncated},
        ParseCase{"ThreeOctets",
                  [] {
                    return Bytes{0x80, 201, 0};
                  },
                  RtcpVerdict::kTruncated},
        ParseCase{"TwoOctetsOver",
                  [] { return Changed([](Bytes* b) {
                         b->insert(b->end(), {0x80, 0});
                       }); },
                  RtcpVerdict::kTruncated},
        ParseCase{"ZeroWordOver",
                  [] { return Changed([](Bytes* b) { b->insert(b->end(), 4, 0); }); },
                  RtcpVerdict::kBadVersion},
        ParseCase{"Oversized",
                  [] {
                    Bytes b = Cat({kRrPart, kRrSdesPart});
                    // An APP packet filling the datagram to 1504 octets.
                    const size_t words = (1504 - b.size()) / 4;
                    b.insert(b.end(), {0x80, kRtcpApp, static_cast<uint8_t>((words - 1) >> 8),
                                       static_cast<uint8_t>(words - 1)});
                    b.resize(1504, 0);
                    return b;
                  },
                  RtcpVerdict::kOversized},
        ParseCase{"FirstVersion1", [] { return Changed([](Bytes* b) { (*b)[0] = 0x41; }); },
                  RtcpVerdict::kBadVersion},
        ParseCase{"SdesVersion3", [] { return Changed([](Bytes* b) { (*b)[32] = 0xC1; }); },
                  RtcpVerdict::kBadVersion},
        ParseCase{"RtpPacket", [] { return Bytes{0x80, 111, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0xFC}; },
                  RtcpVerdict::kBadType},
        ParseCase{"ByeTypeOutOfRange", [] { return Changed([](Bytes* b) { (*b)[53] = 224; }); },
                  RtcpVerdict::kBadType},
        ParseCase{"SdesFirst",
                  [] {
                    return Cat({kRrSdesPart, kRrPart});
                  },
                  RtcpVerdict::kNotReportFirst},
        ParseCase{"ByeFirst", [] { return kByePart; }, RtcpVerdict::kNotReportFirst},
        ParseCase{"FirstPadded", [] { return Changed([](Bytes* b) { (*b)[0] |= 0x20; }); },
                  RtcpVerdict::kNotReportFirst},
        ParseCase{"RrLengthPastEnd", [] { return Changed([](Bytes* b) { (*b)[3] = 200; }); },
                  RtcpVerdict::kTruncated},
        ParseCase{"ByeLengthPastEnd", [] { return Changed([](Bytes* b) { (*b)[55] = 2; }); },
                  RtcpVerdict::kTruncated},
        ParseCase{"RrTwoBlocksInRoomForOne",
                  [] { return Changed([](Bytes* b) { (*b)[0] = 0x82; }); },
                  RtcpVerdict::kBadLength},
        ParseCase{"SrWithoutSenderInfo",
                  [] { return Changed([](Bytes* b) { (*b)[1] = kRtcpSr; }); },
                  RtcpVerdict::kBadLength},
        ParseCase{"ByeTwoSourcesInRoomForOne",
                  [] { return Changed([](Bytes* b) { (*b)[52] = 0x82; }); },
                  RtcpVerdict::kBadLength},
        ParseCase{"ByeReasonPastEnd",
                  [] {
                    // One word of reason: length 4 says five octets with it.
                    return Changed([](Bytes* b) {
                      (*b)[55] = 2;
                      b->insert(b->end(), {4, 'g', 'o', 'n'});
                    });
                  },
                  RtcpVerdict::kBadLength},
        ParseCase{"ByeReason",
                  [] {
                    return Changed([](Bytes* b) {
                      (*b)[55] = 2;
                      b->insert(b->end(), {3, 'e', 'n', 'd'});
                    });
                  },
                  RtcpVerdict::kValid},
        ParseCase{"PaddedLast", [] { return PaddedBye(4, 4); }, RtcpVerdict::kValid},
        ParseCase{"PaddedLastEight", [] { return PaddedBye(8, 8); }, RtcpVerdict::kValid},
        ParseCase{"PaddingZero", [] { return PaddedBye(0, 4); }, RtcpVerdict::kBadPadding},
        ParseCase{"PaddingNotWords", [] { return PaddedBye(3, 4); }, RtcpVerdict::kBadPadding},
        // Sixteen octets of padding in a body of twelve.
        ParseCase{"PaddingPastBody", [] { return PaddedBye(16, 8); }, RtcpVerdict::kBadPadding},
        ParseCase{"PaddingNotLast", [] { return Changed([](Bytes* b) { (*b)[32] |= 0x20; }); },
                  RtcpVerdict::kBadPadding},
        ParseCase{"SdesItemPastChunk", [] { return Changed([](Bytes* b) { (*b)[41] = 10; }); },
                  RtcpVerdict::kBadSdes},
        ParseCase{"SdesNoNullItem",
                  [] {
                    return WithSdes(1, {0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 'a', 'b'});
                  },
                  RtcpVerdict::kBadSdes},
        ParseCase{"SdesNonZeroAfterNull",
                  [] {
                    return WithSdes(1, {0x0A, 0x0B, 0x0C, 0x0D, 1, 0, 0, 7});
                  },
                  RtcpVerdict::kBadSdes},
        ParseCase{"SdesTwoChunksCountedOneThere",
                  [] { return Changed([](Bytes* b) { (*b)[32] = 0x82; }); }, RtcpVerdict::kBadSdes},
        ParseCase{"SdesWordPastChunks",
                  [] {
                    return WithSdes(1, {0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0});
                  },
                  RtcpVerdict::kBadSdes},
        ParseCase{"SdesNoChunks", [] { return WithSdes(0, {}); }, RtcpVerdict::kValid},
        ParseCase{"RrAlone", [] { return kRrPart; }, RtcpVerdict::kValid},
        ParseCase{"AppSkipped",
                  [] {
                    return Cat({kRrPart, Bytes{0x80, kRtcpApp, 0, 2, 0x0A, 0x0B, 0x0C, 0x0D, 'n',
                                               'a', 'm', 'e'}});
                  },
                  RtcpVerdict::kValid}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(RtcpParseFinds, SenderCnameAmongOtherChunksAndItems) {
  // Another source's chunk first; the reporter's has NAME before CNAME.
  const Bytes bytes = WithSdes(2, {0x77, 0x77, 0x77, 0x77, 1, 1, 'x', 0,          //
                                   0x0A, 0x0B, 0x0C, 0x0D, 2, 1, 'N', 1, 2, 'm',  //
                                   'e',  0});
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x01020304);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_EQ(Cname(parsed.found), "me");
}

TEST(RtcpParseFinds, OurBlockSecondOfTwo) {
  Bytes bytes = kRrPart;
  bytes[0] = 0x82;
  bytes[3] = 13;
  const Bytes ours = {0x01, 0x02, 0x03, 0x04, 0x10, 0x00, 0x00, 0x02, 0, 0, 0, 9,
                      0,    0,    0,    1,    0,    0,    0,    0,    0, 0, 0, 0};
  for (uint8_t byte : ours) bytes.push_back(byte);
  bytes[8] = 0x05;  // the first block is about 0x05020304
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x01020304);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  ASSERT_TRUE(parsed.found.haveBlock);
  EXPECT_EQ(parsed.found.blocks, 2);
  EXPECT_EQ(parsed.found.block.fractionLost, 0x10);
  EXPECT_EQ(parsed.found.block.cumulativeLost, 2);
  EXPECT_EQ(parsed.found.block.extendedMax, 9u);
}

TEST(RtcpParseFinds, ByeSourcesBeyondTheBoundCounted) {
  Bytes bytes = kRrPart;
  // One BYE of 31 sources (the reporter last), another of two.
  bytes.insert(bytes.end(), {0x80 | 31, kRtcpBye, 0, 31});
  for (uint8_t i = 0; i < 30; ++i) bytes.insert(bytes.end(), {0, 0, 0, i});
  bytes.insert(bytes.end(), {0x0A, 0x0B, 0x0C, 0x0D});
  bytes.insert(bytes.end(), {0x82, kRtcpBye, 0, 2, 0, 0, 1, 0, 0, 0, 2, 0});
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x01020304);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_EQ(parsed.found.byeCount, kMaxByeSources);
  EXPECT_EQ(parsed.found.byeDropped, 2);
  EXPECT_EQ(parsed.found.bye[30], 0x0A0B0C0Du);
  EXPECT_TRUE(parsed.found.byeFromSender);
}

TEST(RtcpParseFinds, OtherSourcesReportsSkipped) {
  // A second RR from another SSRC, with a block about us: not the
  // reporter's, so not taken.
  Bytes other = kRrPart;
  other[4] = 0x66;
  Bytes bytes = Cat({kRrPart, other});
  bytes[8] = 0x09;  // the reporter's own block is about someone else
  const RtcpParsed parsed = ParseRtcp(bytes.data(), bytes.size(), 0x01020304);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_FALSE(parsed.found.haveBlock);
  EXPECT_EQ(parsed.found.skipped, 1);
}

struct DemuxCase {
  const char* name;
  Bytes bytes;
  bool rtcp;
};

void PrintTo(const DemuxCase& c, std::ostream* out) {
  *out << c.name;
}

class RtcpDemux : public ::testing::TestWithParam<DemuxCase> {};

TEST_P(RtcpDemux, TellsRtcpFromRtp) {
  const DemuxCase& c = GetParam();
  EXPECT_EQ(LooksLikeRtcp(c.bytes.data(), c.bytes.size()), c.rtcp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpDemux,
    ::testing::Values(DemuxCase{"Rr", {0x80, 201}, true}, DemuxCase{"Lowest", {0x80, 192}, true},
                      DemuxCase{"Highest", {0x81, 223}, true},
                      DemuxCase{"Below", {0x80, 191}, false},
                      DemuxCase{"Above", {0x80, 224}, false},
                      DemuxCase{"OpusRtp", {0x80, 111}, false},
                      DemuxCase{"OpusRtpMarker", {0x80, 0x80 | 111}, false},
                      DemuxCase{"Version1", {0x40, 201}, false},
                      DemuxCase{"OneOctet", {0x80}, false}, DemuxCase{"Empty", {}, false}),
    [](const ::testing::TestParamInfo<DemuxCase>& info) { return info.param.name; });

// --- The receiver's figures (A.3) -----------------------------------------
struct LossCase {
  const char* name;
  std::vector<uint16_t> sequences;
  uint8_t fraction;
  int32_t cumulative;
  uint32_t extendedMax;
};

void PrintTo(const LossCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<uint16_t> Sequences(uint16_t first, int count, std::vector<uint16_t> without = {}) {
  std::vector<uint16_t> run;
  for (int i = 0; i < count; ++i) {
    const auto sequence = static_cast<uint16_t>(first + i);
    bool skip = false;
    for (uint16_t w : without) skip = skip || w == sequence;
    if (!skip) run.push_back(sequence);
  }
  return run;
}

class RtcpLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(RtcpLoss, Figures) {
  const LossCase& c = GetParam();
  Reception reception;
  for (uint16_t sequence : c.sequences) ReceptionNote(&reception, sequence);
  const LossFigures figures = ReportLoss(&reception);
  EXPECT_EQ(figures.fractionLost, c.fraction);
  EXPECT_EQ(figures.cumulativeLost, c.cumulative);
  EXPECT_EQ(figures.extendedMax, c.extendedMax);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpLoss,
    ::testing::Values(LossCase{"None", Sequences(100, 50), 0, 0, 149},
                      // 5 of 50: 5 * 256 / 50 = 25.6, truncated.
                      LossCase{"FiveOfFifty", Sequences(0, 50, {10, 20, 30, 40, 45}), 25, 5, 49},
                      // 65530..65535 then 0..9: a cycle on.
                      LossCase{"Wrap", Sequences(65530, 16), 0, 0, 0x10009},
                      // 65534, 65535, (0 lost), 1, 2: 1 of 5, 256 / 5 = 51.
                      LossCase{"LossAcrossWrap", Sequences(65534, 5, {0}), 51, 1, 0x10002},
                      LossCase{"Reordered", {7, 9, 8, 10}, 0, 0, 10},
                      // Ten expected, thirteen came.
                      LossCase{"Duplicates", {0, 1, 2, 3, 4, 5, 5, 6, 6, 7, 7, 8, 9}, 0, -3, 9},
                      // Before the first: counted, expected unchanged.
                      LossCase{"BehindTheFirst", {5, 6, 4, 7}, 0, -1, 7},
                      // 99 of 101 lost: 99 * 256 / 101 = 250.9.
                      LossCase{"MostLost", {0, 100}, 250, 99, 100}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

TEST(RtcpLossInterval, FractionIsTheIntervalsCumulativeIsAll) {
  Reception reception;
  for (uint16_t sequence : Sequences(0, 50, {10, 20, 30, 40, 45}))
    ReceptionNote(&reception, sequence);
  EXPECT_EQ(ReportLoss(&reception).fractionLost, 25);
  // A clean interval: the fraction drops to 0, the cumulative stays.
  for (uint16_t sequence : Sequences(50, 20)) ReceptionNote(&reception, sequence);
  LossFigures figures = ReportLoss(&reception);
  EXPECT_EQ(figures.fractionLost, 0);
  EXPECT_EQ(figures.cumulativeLost, 5);
  // An interval of duplicates only: fraction 0, cumulative goes down.
  for (uint16_t sequence : Sequences(60, 10)) ReceptionNote(&reception, sequence);
  figures = ReportLoss(&reception);
  EXPECT_EQ(figures.fractionLost, 0);
  EXPECT_EQ(figures.cumulativeLost, -5);
  // Nothing at all in an interval: 0 of 0.
  figures = ReportLoss(&reception);
  EXPECT_EQ(figures.fractionLost, 0);
  EXPECT_EQ(figures.extendedMax, 69u);
}

TEST(RtcpLossInterval, CumulativeClampedTo24Bits) {
  Reception many;
  many.started = true;
  many.extendedMax = 0x1000000;  // 2^24 + 1 expected, none came
  EXPECT_EQ(ReportLoss(&many).cumulativeLost, kMaxCumulativeLost);
  Reception duplicated;
  duplicated.started = true;
  duplicated.received = 0x1000000;  // one expected
  EXPECT_EQ(ReportLoss(&duplicated).cumulativeLost, kMinCumulativeLost);
  Reception none;
  const LossFigures figures = ReportLoss(&none);
  EXPECT_EQ(figures.cumulativeLost, 0);
  EXPECT_EQ(figures.fractionLost, 0);
}

TEST(RtcpJitter, VettingsEstimateAsTheField) {
  EXPECT_EQ(ReportJitter(240.7), 240u);
  EXPECT_EQ(ReportJitter(0), 0u);
  EXPECT_EQ(ReportJitter(-3), 0u);
  EXPECT_EQ(ReportJitter(std::nan("")), 0u);
  EXPECT_EQ(ReportJitter(1e12), std::numeric_limits<uint32_t>::max());
}

// --- NTP time, LSR, DLSR and the round trip -------------------------------
TEST(RtcpTime, NtpFromUnix) {
  // 1970 is 2208988800 s after 1900.
  EXPECT_EQ(NtpFromUnixNs(0), uint64_t{2208988800} << 32);
  EXPECT_EQ(NtpFromUnixNs(1700000000500000000), uint64_t{3908988800} << 32 | 0x80000000u);
  EXPECT_EQ(NtpFromUnixNs(-5), uint64_t{2208988800} << 32);
  EXPECT_EQ(NtpMiddle(0x0123456789ABCDEFu), 0x456789ABu);
  EXPECT_EQ(UnitsFromNs(1500000000), 0x18000u);
  EXPECT_EQ(UnitsFromNs(-1), 0u);
  EXPECT_EQ(UnitsFromNs(int64_t{70000} * 1000000000), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(NsFromUnits(0x62000), 6125000000);
}

TEST(RtcpTime, LsrDlsrOfTheLastSrReceived) {
  SrReceipt receipt;
  ReportBlock block;
  block.lsr = block.dlsr = 99;
  FillLsrDlsr(receipt, 5000000000, &block);
  EXPECT_EQ(block.lsr, 0u);
  EXPECT_EQ(block.dlsr, 0u);
  NoteSrReceived(&receipt, 0xE8A1B2C380000000u, 1000000000);
  FillLsrDlsr(receipt, 2500000000, &block);
  EXPECT_EQ(block.lsr, 0xB2C38000u);
  EXPECT_EQ(block.dlsr, 0x18000u);  // 1.5 s
}

struct RttCase {
  const char* name;
  uint32_t sentLsr;  // an SR we sent, by its middle bits
  uint32_t arrival;
  uint32_t lsr;
  uint32_t dlsr;
  RttVerdict verdict;
  uint32_t units;
};

void PrintTo(const RttCase& c, std::ostream* out) {
  *out << c.name;
}

class RtcpRtt : public ::testing::TestWithParam<RttCase> {};

TEST_P(RtcpRtt, FromTheBlock) {
  const RttCase& c = GetParam();
  SentSrs sent;
  NoteSrSent(&sent, uint64_t{0x11110000} << 16);
  NoteSrSent(&sent, uint64_t{c.sentLsr} << 16);
  ReportBlock block;
  block.lsr = c.lsr;
  block.dlsr = c.dlsr;
  const Rtt rtt = RoundTrip(sent, c.arrival, block);
  EXPECT_EQ(rtt.verdict, c.verdict);
  EXPECT_EQ(rtt.units, c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpRtt,
    ::testing::Values(
        // RFC 3550's own example: our SR at 46853.125 s (0xB705:2000), the
        // report back at 46864.500 s (0xB710:8000), held 5.25 s
        // (0x0005:4000) by the peer: 11.375 - 5.25 = 6.125 s (0x0006:2000).
        RttCase{"Worked", 0xB7052000, 0xB7108000, 0xB7052000, 0x00054000, RttVerdict::kMeasured,
                0x00062000},
        // Sent at 0xFFFF:0000, back 2 s later across the wrap, held 0.5 s.
        RttCase{"AcrossWrap", 0xFFFF0000, 0x00010000, 0xFFFF0000, 0x8000, RttVerdict::kMeasured,
                0x18000},
        RttCase{"AtTheBound", 0x10000, 0x10000 + kMaxRttUnits, 0x10000, 0, RttVerdict::kMeasured,
                kMaxRttUnits},
        RttCase{"Zero", 0x10000, 0x20000, 0x10000, 0x10000, RttVerdict::kMeasured, 0},
        RttCase{"NoSr", 0x10000, 0x20000, 0, 0, RttVerdict::kNoSr, 0},
        RttCase{"NotOurs", 0x10000, 0x20000, 0x10001, 0, RttVerdict::kUnknown, 0},
        RttCase{"HeldLongerThanItWasAway", 0x10000, 0x20000, 0x10000, 0x10001, RttVerdict::kAbsurd,
                0},
        RttCase{"BackBeforeSent", 0x30000, 0x20000, 0x30000, 0, RttVerdict::kAbsurd, 0},
        RttCase{"OverTheBound", 0x10000, 0x10001 + kMaxRttUnits, 0x10000, 0, RttVerdict::kAbsurd,
                0}),
    [](const ::testing::TestParamInfo<RttCase>& info) { return info.param.name; });

TEST(RtcpRtt, KeepsTheLastEightSent) {
  SentSrs sent;
  for (uint32_t i = 1; i <= 9; ++i) NoteSrSent(&sent, uint64_t{i} << 16);
  EXPECT_FALSE(SrWasSent(sent, 1));
  for (uint32_t i = 2; i <= 9; ++i) EXPECT_TRUE(SrWasSent(sent, i)) << i;
  EXPECT_FALSE(SrWasSent(sent, 0));
}

// --- The interval ---------------------------------------------------------
struct IntervalCase {
  const char* name;
  RtcpIntervalConfig config;
  RtcpIntervalInput input;
  double seconds;  // before the e - 3/2 compensation
};

void PrintTo(const IntervalCase& c, std::ostream* out) {
  *out << c.name;
}

class RtcpInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(RtcpInterval, Seconds) {
  const IntervalCase& c = GetParam();
  const double expected = c.seconds / (std::exp(1.0) - 1.5) * 1e9;
  EXPECT_NEAR(static_cast<double>(RtcpIntervalNs(c.config, c.input)), expected, 2);
}

// 64 kbps: RTCP has 5% of 8000 octets/s, 400 octets/s.
constexpr RtcpIntervalConfig k64{.sessionBps = 64000, .minimumNs = kVoiceRtcpMinimumNs};
constexpr RtcpIntervalConfig kRfc{.sessionBps = 64000, .minimumNs = 5000000000};

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpInterval,
    ::testing::Values(
        // Two senders of 100-octet compounds: 200 / 400 = 0.5 s, under the
        // minimum.
        IntervalCase{"TwoParty", k64, {2, 2, true, 100, false, 1}, 1},
        IntervalCase{"TwoPartyInitial", k64, {2, 2, true, 100, true, 1}, 0.5},
        IntervalCase{"FactorLow", k64, {2, 2, true, 100, false, 0.5}, 0.5},
        IntervalCase{"FactorHigh", k64, {2, 2, true, 100, false, 1.5}, 1.5},
        IntervalCase{"FactorClamped", k64, {2, 2, true, 100, false, 7}, 1.5},
        IntervalCase{"FactorNotANumber", k64, {2, 2, true, 100, false, std::nan("")}, 1},
        IntervalCase{"RfcMinimum", kRfc, {2, 2, true, 100, false, 1}, 5},
        // 1000-octet compounds: 2000 / 400 = 5 s, over the minimum.
        IntervalCase{"BandwidthRules", k64, {2, 2, true, 1000, false, 1}, 5},
        // 100 receivers of one sender: they share 3/4, 300 octets/s:
        // 100 * 100 / 300.
        IntervalCase{"GroupReceiver", k64, {101, 1, false, 100, false, 1}, 100.0 * 100 / 300},
        // The sender alone has 1/4: 100 / 100 = 1 s.
        IntervalCase{"GroupSender", k64, {101, 1, true, 120, false, 1}, 1.2},
        // Nonsense counts: one member, no sender, a one-octet average.
        IntervalCase{"NoMembers", k64, {0, 5, false, 0, false, 1}, 1}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return info.param.name; });

TEST(RtcpIntervalBound, NeverBeyondTheBound) {
  EXPECT_EQ(RtcpIntervalNs({.sessionBps = 0, .minimumNs = 0}, {1000000, 0, false, 1e300, false, 1}),
            kMaxRtcpIntervalNs);
  EXPECT_GT(RtcpIntervalNs({.sessionBps = 64000, .minimumNs = -1}, {2, 2, true, 100, false, 1}), 0);
}

TEST(RtcpIntervalBound, AverageSizeMovesBySixteenths) {
  EXPECT_DOUBLE_EQ(RtcpAverageSize(100, 116), 101);
  EXPECT_DOUBLE_EQ(RtcpAverageSize(100, 84), 99);
}

}  // namespace
}  // namespace audiolink
