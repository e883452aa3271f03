// Receive-side vetting (rx_vet.h) as a table: each case is a run of
// datagrams, each with the verdict it must get.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "net/rtp.h"
#include "net/rx_vet.h"

namespace audiolink {
namespace {

constexpr int kFrame = 960;  // 20 ms
constexpr uint32_t kSsrc = 0x11223344;
constexpr uint32_t kOther = 0x55667788;
constexpr uint16_t kFirstSequence = 65530;  // wraps within every case
constexpr uint32_t kFirstTimestamp = 0xFFFFF000u;

Address Ipv4(const char* text, uint16_t port) {
  Address address{};
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, text, &in->sin_addr);
  address.length = sizeof(sockaddr_in);
  return address;
}

enum class Bytes { kOpus, kOpus10Ms, kWrongType, kShort };
enum class From { kTarget, kOtherPort, kOtherHost };

// One datagram: its packet number n stands for sequence kFirstSequence + n
// and timestamp kFirstTimestamp + n frames + skip, sent at atMs.
struct Step {
  int64_t atMs;
  int n;
  Verdict expected;
  int64_t skip = 0;
  uint32_t ssrc = kSsrc;
  From from = From::kTarget;
  Auth auth = Auth::kClear;
  Bytes bytes = Bytes::kOpus;
};

struct VetCase {
  const char* name;
  std::vector<Step> steps;
  uint64_t unconfirmed = 0;
  Accept accept = Accept::kTargetAddressAndPort;
};

void PrintTo(const VetCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<uint8_t> Datagram(const Step& step) {
  std::vector<uint8_t> bytes(kRtpHeaderSize + 3);
  const auto sequence = static_cast<uint16_t>(kFirstSequence + step.n);
  const auto timestamp =
      static_cast<uint32_t>(kFirstTimestamp + int64_t{step.n} * kFrame + step.skip);
  WriteRtpHeader(bytes.data(), false, step.bytes == Bytes::kWrongType ? 96 : kOpusPayloadType,
                 sequence, timestamp, step.ssrc);
  // TOC byte: SILK narrowband, one frame of 20 ms (config 1) or 10 ms (0).
  bytes[kRtpHeaderSize] = step.bytes == Bytes::kOpus10Ms ? 0x00 : 0x08;
  if (step.bytes == Bytes::kShort) bytes.resize(kRtpHeaderSize - 1);
  return bytes;
}

// Vets each step's datagram and checks its verdict.
void VetSteps(VetState* state, const RxRules& rules, const std::vector<Step>& steps,
              const char* part) {
  const Address target = Ipv4("192.0.2.7", 6666);
  int index = 0;
  for (const Step& step : steps) {
    const std::vector<uint8_t> bytes = Datagram(step);
    Arrival arrival;
    arrival.data = bytes.data();
    arrival.size = bytes.size();
    arrival.from = step.from == From::kOtherHost   ? Ipv4("192.0.2.8", 6666)
                   : step.from == From::kOtherPort ? Ipv4("192.0.2.7", 6667)
                                                   : target;
    arrival.target = &target;
    arrival.auth = step.auth;
    arrival.nowNs = step.atMs * 1000000;
    const Vetting vetting = VetDatagram(state, rules, arrival);
    EXPECT_EQ(static_cast<int>(vetting.verdict), static_cast<int>(step.expected))
        << part << "step " << index << " (packet " << step.n << " at " << step.atMs << " ms)";
    ++index;
  }
}

class Vet : public ::testing::TestWithParam<VetCase> {};

TEST_P(Vet, EachDatagramGetsItsVerdict) {
  const VetCase& c = GetParam();
  VetState state;
  RxRules rules;
  rules.accept = c.accept;
  rules.frameSamples = kFrame;
  VetSteps(&state, rules, c.steps, "");
  EXPECT_EQ(state.unconfirmed, c.unconfirmed);
}

// A believed BYE between two runs of datagrams.
struct ByeCase {
  const char* name;
  std::vector<Step> before;
  uint32_t byeSsrc;
  bool opens;  // whether the BYE opens the lock
  std::vector<Step> after;
};

void PrintTo(const ByeCase& c, std::ostream* out) {
  *out << c.name;
}

class VetBye : public ::testing::TestWithParam<ByeCase> {};

TEST_P(VetBye, EachDatagramAfterTheByeGetsItsVerdict) {
  const ByeCase& c = GetParam();
  VetState state;
  RxRules rules;
  rules.frameSamples = kFrame;
  VetSteps(&state, rules, c.before, "before the BYE: ");
  const VetState untouched = state;
  EXPECT_EQ(VetStreamEnded(&state, c.byeSsrc), c.opens);
  if (!c.opens) {
    EXPECT_EQ(state.phase, untouched.phase);
  }
  VetSteps(&state, rules, c.after, "after the BYE: ");
}

using V = Verdict;
// The stream locked at 0 and 20 ms, then believed at 40 ms.
std::vector<Step> Locked(std::vector<Step> more) {
  std::vector<Step> steps = {{0, 0, V::kHeld}, {20, 1, V::kNewStream}, {40, 2, V::kStream}};
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Vet,
    ::testing::Values(
        VetCase{"StrangersJunkAndForgeriesRefused", Locked({
            {60, 3, V::kStranger, 0, kSsrc, From::kOtherPort},
            {60, 3, V::kStranger, 0, kSsrc, From::kOtherHost},
            {60, 3, V::kJunk, 0, kSsrc, From::kTarget, Auth::kClear, Bytes::kShort},
            {60, 3, V::kJunk, 0, kSsrc, From::kTarget, Auth::kClear, Bytes::kWrongType},
            {60, 3, V::kJunk, 0, kSsrc, From::kTarget, Auth::kClear, Bytes::kOpus10Ms},
            {60, 3, V::kUnauthentic, 0, kSsrc, From::kTarget, Auth::kForged},
            {60, 3, V::kReplayed, 0, kSsrc, From::kTarget, Auth::kReplayed},
            {60, 3, V::kStream, 0, kSsrc, From::kTarget, Auth::kAuthentic}})},
        VetCase{"AnyPortOfTheTargetWhenSoRuled",
                {{0, 0, V::kHeld, 0, kSsrc, From::kOtherPort},
                 {20, 1, V::kNewStream, 0, kSsrc, From::kOtherPort},
                 {40, 2, V::kStranger, 0, kSsrc, From::kOtherHost}},
                0, Accept::kTargetAddress},
        // A lone packet takes no lock; one that does not follow replaces it.
        VetCase{"ANewStreamNeedsTwoInARow",
                {{0, 0, V::kHeld}, {20, 5, V::kHeld}, {40, 6, V::kNewStream},
                 {60, 7, V::kStream}}, 1},
        VetCase{"AHeldPacketExpires",
                {{0, 0, V::kHeld}, {1500, 1, V::kHeld, 1500 * 48 - kFrame}}, 1},
        VetCase{"ReorderedAndDuplicatedGoToTheBuffer", Locked({
            {60, 4, V::kStream}, {61, 3, V::kStream}, {62, 3, V::kStream}, {63, 0, V::kStream}})},
        VetCase{"AnotherSsrcWaitsForSilence", Locked({
            {60, 9, V::kForeign, 0, kOther},
            {1000, 10, V::kForeign, 0, kOther},  // 960 ms after the stream; relock is 1000
            {1200, 100, V::kHeld, 0, kOther},
            {1220, 101, V::kNewStream, 0, kOther},
            {1240, 3, V::kForeign}})},
        // Sequence jumps: believed when the time since explains them.
        VetCase{"FarAheadIsHeld", Locked({
            {50, 30000, V::kHeld}, {60, 3, V::kStream}, {80, 4, V::kStream}})},
        VetCase{"AheadByMoreThanTheTimeExplains", Locked({
            {60, 30, V::kHeld}, {80, 4, V::kStream}})},
        VetCase{"ALossBurstTheTimeExplains", Locked({
            {480, 24, V::kStream}, {500, 25, V::kStream}})},
        VetCase{"FarBehindIsHeld", Locked({{60, -3000, V::kHeld}, {60, 3, V::kStream}}), 1},
        // Timestamps: media cannot arrive before it was captured, nor
        // seconds after the stream's floor.
        VetCase{"MediaFromTheFutureIsHeld", Locked({
            {50, 3, V::kHeld, 48000}, {60, 3, V::kStream}, {80, 4, V::kStream}}), 1},
        VetCase{"MediaFromLongAgoIsHeld", Locked({
            {50, 3, V::kHeld, -5 * 48000}, {60, 3, V::kStream}}), 1},
        VetCase{"TimestampBehindItsSequence", Locked({{60, 3, V::kHeld, -kFrame}})},
        VetCase{"APauseWithTheClockRunningOn", Locked({
            {10040, 3, V::kStream, 10 * 48000}, {10060, 4, V::kStream, 10 * 48000}})},
        // A sender whose clock stood still over a pause: late media, held,
        // then confirmed by the next, and the stream starts over.
        VetCase{"APauseWithTheClockStopped", Locked({
            {10040, 3, V::kHeld}, {10060, 4, V::kNewStream}, {10080, 5, V::kStream}})},
        // A stalled sender's backlog, all at once.
        VetCase{"ABurstAfterTheSendersStall", Locked({
            {300, 3, V::kStream}, {300, 4, V::kStream}, {300, 5, V::kStream},
            {300, 6, V::kStream}, {300, 7, V::kStream}, {300, 8, V::kStream}})},
        // Two forged in a row confirm a jump; the real stream then
        // confirms itself back with its next two.
        VetCase{"TwoForgedThenTheRealStreamBack", Locked({
            {50, 5000, V::kHeld}, {51, 5001, V::kNewStream},
            {60, 3, V::kHeld}, {80, 4, V::kNewStream}, {100, 5, V::kStream}})}),
    [](const ::testing::TestParamInfo<VetCase>& info) { return info.param.name; });

// Each the same stream locked at 0 and 20 ms, believed at 40 and 60 ms, and a
// BYE at about 70 ms; relockMs is the default (1000), so that without the
// BYE every packet of kOther here would be foreign.
INSTANTIATE_TEST_SUITE_P(
    Table, VetBye,
    ::testing::Values(
        // The sender said BYE and another starts at once: taken by its
        // second packet, as any new stream is.
        ByeCase{"ANewSsrcIsTakenAtOnce", Locked({{60, 3, V::kStream}}), kSsrc, true, {
            {80, 100, V::kHeld, 0, kOther}, {100, 101, V::kNewStream, 0, kOther},
            {120, 102, V::kStream, 0, kOther},
            // The ended stream is now another SSRC, live within relockMs.
            {130, 4, V::kForeign}}},
        // Still two in a row: a lone packet of another SSRC takes nothing.
        ByeCase{"ANewSsrcStillNeedsTwoInARow", Locked({{60, 3, V::kStream}}), kSsrc, true, {
            {80, 100, V::kHeld, 0, kOther}, {100, 200, V::kHeld, 0, kOther},
            {120, 201, V::kNewStream, 0, kOther}}},
        // A forged BYE: the stream's next packet closes the lock again.
        ByeCase{"AForgedByeTheStreamKeepsIt", Locked({{60, 3, V::kStream}}), kSsrc, true, {
            {80, 4, V::kStream}, {90, 100, V::kForeign, 0, kOther},
            {95, 101, V::kForeign, 0, kOther}, {100, 5, V::kStream}}},
        // A forged BYE and a lone forged packet of another SSRC, then the
        // stream's next packet: the forgery's second packet is foreign.
        ByeCase{"AForgedByeAndAForgedPacket", Locked({{60, 3, V::kStream}}), kSsrc, true, {
            {75, 100, V::kHeld, 0, kOther}, {80, 4, V::kStream},
            {85, 101, V::kForeign, 0, kOther}, {100, 5, V::kStream}}},
        // A packet of the ended stream that comes late (reordered) plays, but
        // does not close the lock: the stream has not gone on.
        ByeCase{"AReorderedPacketOfTheEndedStream",
                Locked({{60, 3, V::kStream}, {62, 4, V::kStream}}), kSsrc, true, {
            {75, 2, V::kStream}, {80, 100, V::kHeld, 0, kOther},
            {100, 101, V::kNewStream, 0, kOther}}},
        // A BYE of another source than the locked one changes nothing.
        ByeCase{"AByeOfAnotherSsrc", Locked({{60, 3, V::kStream}}), kOther, false, {
            {80, 100, V::kForeign, 0, kOther}, {100, 101, V::kForeign, 0, kOther},
            {100, 4, V::kStream}}},
        // Nothing locked: nothing to end, and a stream is taken as ever.
        ByeCase{"AByeBeforeAnyStream", {}, kSsrc, false, {
            {0, 0, V::kHeld}, {20, 1, V::kNewStream}}},
        // The ended stream's same SSRC coming back after the new one took
        // the lock is foreign until relockMs of the new one's silence.
        ByeCase{"TheEndedStreamAfterTheNewOneIsForeign", Locked({{60, 3, V::kStream}}), kSsrc,
                true, {
            {80, 100, V::kHeld, 0, kOther}, {100, 101, V::kNewStream, 0, kOther},
            {120, 4, V::kForeign}, {1200, 5, V::kHeld}, {1220, 6, V::kNewStream}}}),
    [](const ::testing::TestParamInfo<ByeCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace audiolink
