// What the expected-loss hint buys: the same speech-like stream over the
// same 10% loss, with the encoder told a figure the hint takes, on
// simulated time: what it sends, what the receiver rebuilds from FEC.
#include <gtest/gtest.h>

#include <cstdio>

#include "fec_hint.h"
#include "sim_link.h"

namespace audiolink {
namespace {

struct HintRun {
  double kbps;
  uint64_t lost, missed, recoverable, fec, concealed;  // missed: at their turn
};

HintRun RunAt(int hintPct) {
  SimConfig config;
  config.durationNs = 30 * kSecond;
  config.syllableHz = 3;
  config.rx.minDelayMs = 20;  // a frame of cushion: FEC's next packet is there
  config.loss = 0.1;
  config.seed = 5;
  config.tx.lossPercent = hintPct;
  const SimResult run = RunSim(config);
  const JitterCounters& c = run.ticks.back().counters;
  const HintRun r = {static_cast<double>(run.sentOctets) * 8 / 1000 /
                         (static_cast<double>(config.durationNs) / kSecond),
                     run.lostOnTheWay,
                     c.lost,
                     run.recoverableLosses,
                     c.fec,
                     c.concealed};
  std::printf(
      "hint %2d%%: %.1f kbps of Opus, lost %llu, rebuildable %llu, rebuilt %llu, "
      "concealed %llu\n",
      hintPct, r.kbps, static_cast<unsigned long long>(r.lost),
      static_cast<unsigned long long>(r.recoverable), static_cast<unsigned long long>(r.fec),
      static_cast<unsigned long long>(r.concealed));
  return r;
}

// A user's floor of 1%: Opus adds no FEC for it. What the rule makes of
// reports of 10% loss (16%) gets most losses rebuilt, for the same bitrate
// (Opus keeps to its target and takes FEC's bits out of the main coding),
// and so does a higher figure.
TEST(VirtualFecHint, TheHintForTenPercentLossRebuildsMostOfItAtTheSameBitrate) {
  FecHintInput report;
  report.hintPct = 1;
  report.floorPct = 1;
  report.report = true;
  report.fractionLost = 26;  // 10%
  const int followed = NextFecHint(report);
  const HintRun atFloor = RunAt(1);
  const HintRun following = RunAt(followed);
  const HintRun top = RunAt(kFecHintMaxPct);
  for (const HintRun* r : {&atFloor, &following, &top}) {
    EXPECT_EQ(r->fec + r->concealed, r->missed);
    EXPECT_NEAR(r->kbps, 32, 3.2);  // SetOptionsA's 32 kbps
  }
  EXPECT_LT(atFloor.fec, atFloor.lost / 10);
  EXPECT_GT(following.fec, following.lost / 2);
  EXPECT_GT(top.fec, top.lost / 2);
}

}  // namespace
}  // namespace audiolink
