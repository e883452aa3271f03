// Forged packets with the sender's address, port and (mostly) SSRC, as
// anyone with a raw socket can send them, judged in virtual time: what the
// receiver plays must not change, or only for a moment.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "sim_link.h"

namespace audiolink {
namespace {

constexpr double kTone = 440;

struct ForgeryCase {
  const char* name;
  SimForgery forgery;
  // The sender pauses from 4 s to 5.5 s (the forgery comes in the pause).
  bool pause;
  // From when on the tone must sound in every 100 ms, and whether the
  // forger's tone may be heard at all.
  int64_t heardFromNs;
  bool forgerHeard;
};

void PrintTo(const ForgeryCase& c, std::ostream* out) {
  *out << c.name;
}

class Forged : public ::testing::TestWithParam<ForgeryCase> {};

TEST_P(Forged, TheSenderIsStillHeard) {
  const ForgeryCase& c = GetParam();
  SimConfig config;
  config.durationNs = 10 * kSecond;
  config.forgeries = {c.forgery};
  if (c.pause) {
    config.events = {{4 * kSecond, SimEvent::What::kSenderStops},
                     {5500 * kMs, SimEvent::What::kSenderStarts}};
  }
  const SimResult run = RunSim(config);
  for (int64_t t = 2 * kSecond; t + 100 * kMs <= config.durationNs; t += 100 * kMs) {
    if (c.pause && t >= 4 * kSecond && t < 5500 * kMs) continue;
    if (t >= c.forgery.atNs && t < c.heardFromNs) continue;
    EXPECT_GT(ToneLevel(run.output, SampleAt(t), SampleAt(100 * kMs), kTone), 4000)
        << "at " << t / kMs << " ms";
  }
  const JitterCounters& n = run.ticks.back().counters;
  std::printf("received %llu late %llu lost %llu concealed %llu dropped %llu\n",
              (unsigned long long)n.received, (unsigned long long)n.late,
              (unsigned long long)n.lost, (unsigned long long)n.concealed,
              (unsigned long long)n.dropped);
  if (!c.forgerHeard) {
    EXPECT_LT(ToneLevel(run.output, 0, run.output.size(), SimResult::forgedHz), 20);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    WithoutAKey, Forged,
    ::testing::Values(
        // Half the sequence space ahead: today's buffer would count every
        // real packet late for minutes.
        ForgeryCase{"FarAhead", {.atNs = 4 * kSecond, .sequenceAhead = 30000}, false,
                    4 * kSecond, false},
        ForgeryCase{"AheadBy200", {.atNs = 4 * kSecond, .sequenceAhead = 200}, false,
                    4 * kSecond, false},
        ForgeryCase{"FarBehind", {.atNs = 4 * kSecond, .sequenceAhead = -3000}, false,
                    4 * kSecond, false},
        // The next sequence number with a timestamp seconds away: media from
        // the future (or the past) must not move what the playout believes.
        ForgeryCase{"TimestampAhead",
                    {.atNs = 4 * kSecond, .sequenceAhead = 1, .timestampAhead = 5 * kSampleRate},
                    false, 4 * kSecond, false},
        ForgeryCase{"TimestampBehind",
                    {.atNs = 4 * kSecond, .sequenceAhead = 1, .timestampAhead = -5 * kSampleRate},
                    false, 4 * kSecond, false},
        // Two in a row confirm a jump, as a restarted sender's would: a
        // moment's disruption, then the real stream confirms itself back.
        ForgeryCase{"TwoFarAhead", {.atNs = 4 * kSecond, .sequenceAhead = 5000, .count = 2},
                    false, 4500 * kMs, true},
        // Another SSRC while the sender is quiet: one packet takes no lock.
        ForgeryCase{"OtherSsrcInAPause",
                    {.atNs = 5200 * kMs, .sequenceAhead = 1, .otherSsrc = true}, true,
                    5700 * kMs, false}),
    [](const ::testing::TestParamInfo<ForgeryCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace audiolink
