// The jitter buffer's decisions, as scripts of inserts and ticks.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "playout/jitter_buffer.h"

namespace audiolink {
namespace {

// --- Jitter buffer -------------------------------------------------------
// A script of words: "iN" inserts sequence N now (carrying FEC), "nN"
// inserts it without FEC data (CELT-only, or SILK without LBRR), "t" advances 20 ms and
// asks for a frame. The frames come out as "S" (silence), "DN" (decode N),
// "FN" (FEC out of N) and "C" (concealment).
struct JitterCase {
  const char* name;
  const char* script;
  const char* frames;
  JitterCounters counters;
};

std::string Play(JitterBuffer* buffer, const std::string& script) {
  std::istringstream words(script);
  std::string word, frames;
  int64_t now = 1000000000;
  const uint8_t payload[3] = {1, 2, 3};
  while (words >> word) {
    if (word[0] == 'i' || word[0] == 'n') {
      const int sequence = std::stoi(word.substr(1));
      JitterInsert(buffer, static_cast<uint16_t>(sequence), static_cast<uint32_t>(sequence * 960),
                   payload, sizeof payload, word[0] == 'i', now);
      continue;
    }
    now += 20000000;
    const RenderStep step = JitterNext(buffer, now);
    if (!frames.empty()) frames += ' ';
    switch (step.what) {
      case Render::kSilence:
        frames += "S";
        break;
      case Render::kConceal:
        frames += "C";
        break;
      case Render::kDecode:
        frames += "D" + std::to_string(step.slot->sequence);
        break;
      case Render::kFec:
        frames += "F" + std::to_string(step.slot->sequence);
        break;
    }
  }
  return frames;
}

// How a failing case names itself (gtest would print its bytes).
void PrintTo(const JitterCase& c, std::ostream* os) {
  *os << c.name << " (\"" << c.script << "\" -> \"" << c.frames << "\")";
}

class JitterVectors : public ::testing::TestWithParam<JitterCase> {};

TEST_P(JitterVectors, RendersAndCounts) {
  const JitterBufferPtr buffer(JitterCreate(JitterConfig{.frameNs = 20000000,
                                                         .minFrames = 1,
                                                         .maxFrames = 8,
                                                         .windowFrames = 10,
                                                         .startNs = 20000000}));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Play(buffer.get(), GetParam().script), GetParam().frames);
  const JitterCounters& got = JitterCountersOf(buffer.get());
  const JitterCounters& want = GetParam().counters;
  EXPECT_EQ(got.received, want.received);
  EXPECT_EQ(got.duplicated, want.duplicated);
  EXPECT_EQ(got.late, want.late);
  EXPECT_EQ(got.lost, want.lost);
  EXPECT_EQ(got.fec, want.fec);
  EXPECT_EQ(got.concealed, want.concealed);
  EXPECT_EQ(got.dropped, want.dropped);
}

// Counters: received, duplicated, late, lost, fec, concealed, dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, JitterVectors,
    ::testing::Values(
        JitterCase{"InOrder", "i10 i11 t i12 t t", "D10 D11 D12", {3, 0, 0, 0, 0, 0, 0}},
        JitterCase{"WaitsForTheCushion", "i10 i11 t", "D10", {2, 0, 0, 0, 0, 0, 0}},
        JitterCase{"NothingYet", "t t", "S S", {}},
        JitterCase{
            "SingleLossUsesFec", "i10 i12 t i13 t t t", "D10 F12 D12 D13", {3, 0, 0, 1, 1, 0, 0}},
        // The packet after a loss cannot rebuild it: concealment, not FEC.
        JitterCase{"SingleLossBeforeAPacketWithoutFecIsConcealed",
                   "i10 n12 t i13 t t t",
                   "D10 C D12 D13",
                   {3, 0, 0, 1, 0, 1, 0}},
        JitterCase{"DoubleLossConcealsThenFec",
                   "i10 i13 t i14 t t t t",
                   "D10 C F13 D13 D14",
                   {3, 0, 0, 2, 1, 1, 0}},
        JitterCase{"Reordered", "i10 i12 i11 t t t", "D10 D11 D12", {3, 0, 0, 0, 0, 0, 0}},
        JitterCase{"ReorderedBeforeTheFirst", "i11 i10 t t", "D10 D11", {2, 0, 0, 0, 0, 0, 0}},
        JitterCase{"Duplicates", "i10 i10 i11 t i11 t i10", "D10 D11", {2, 3, 0, 0, 0, 0, 0}},
        JitterCase{
            "LateAfterItsTurn", "i10 i12 t i13 t i11 t", "D10 F12 D12", {3, 0, 1, 1, 1, 0, 0}},
        JitterCase{
            "UnderrunWaitsForTheLatePacket", "i10 t t i11 t", "D10 C D11", {2, 0, 0, 0, 0, 1, 0}},
        // A dry tick's concealment stands for a packet still missing when
        // later ones come: no second frame for it, play goes on at once.
        JitterCase{"DryTickStandsForTheLostPacket",
                   "i10 t t i12 t t",
                   "D10 C D12 C",
                   {2, 0, 0, 1, 0, 2, 0}},
        JitterCase{"DryTicksStandForABurst",
                   "i10 t t t i13 t i14 t",
                   "D10 C C D13 D14",
                   {3, 0, 0, 2, 0, 2, 0}},
        JitterCase{"DryTickThenTheRestOfALongerBurst",
                   "i10 t t i13 t t t",
                   "D10 C F13 D13 C",
                   {2, 0, 0, 2, 1, 2, 0}},
        // Twice a dry tick stood for a packet the next one could have
        // rebuilt: at the third, the buffer waits for FEC, the concealment
        // having added a frame (jitter_buffer.h).
        JitterCase{"MissedFecTwiceThenItIsWaitedFor",
                   "i10 t t i12 t i13 t t i15 t i16 t t i18 t i19 t t",
                   "D10 C D12 D13 C D15 D16 C F18 D18 D19",
                   {7, 0, 0, 3, 1, 3, 0}},
        JitterCase{"NothingToWaitForWithoutFec",
                   "n10 t t n12 t n13 t t n15 t n16 t t n18 t n19 t",
                   "D10 C D12 D13 C D15 D16 C D18 D19",
                   {7, 0, 0, 3, 0, 3, 0}},
        JitterCase{"PauseThenTheSequenceGoesOn",
                   "i10 t t t t t t t i11 t t",
                   "D10 C C C C C S D11 C",
                   {2, 0, 0, 0, 0, 6, 0}},
        JitterCase{"GapAcrossAPauseIsLost",
                   "i10 t t t t t t t i14 t t",
                   "D10 C C C C C S D14 C",
                   {2, 0, 0, 3, 0, 6, 0}},
        JitterCase{"Wraparound",
                   "i65534 i65535 t i0 t i1 t t",
                   "D65534 D65535 D0 D1",
                   {4, 0, 0, 0, 0, 0, 0}},
        JitterCase{"JumpStartsOver", "i10 t i600 t t", "D10 D600 C", {2, 0, 0, 0, 0, 1, 0}},
        // Two packets a tick for a while: more than the cushion plus one
        // frame for a whole window, so one frame goes.
        JitterCase{"SurplusIsDropped",
                   "i1 i2 i3 t i4 t i5 t i6 t i7 t i8 t i9 t i10 t i11 t i12 t",
                   "D1 D2 D3 D4 D5 D6 D7 D8 D9 D11",
                   {12, 0, 0, 0, 0, 0, 1}},
        JitterCase{
            "OverflowIsDropped", "i1 i2 i3 i4 i5 i6 i7 i8 i9 i10 t", "D3", {10, 0, 0, 0, 0, 0, 2}}),
    [](const ::testing::TestParamInfo<JitterCase>& info) { return info.param.name; });

}  // namespace
}  // namespace audiolink
