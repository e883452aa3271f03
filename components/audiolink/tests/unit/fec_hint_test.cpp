// The expected-loss hint's rule, case by case, and its course over a run of
// reports.
#include "fec_hint.h"

#include <gtest/gtest.h>

namespace audiolink {
namespace {

constexpr int64_t kSecond = 1000000000;

struct HintCase {
  const char* what;
  FecHintInput input;
  int expect;
};

FecHintInput Report(int hint, int floor, int fraction) {
  return {.hintPct = hint,
          .floorPct = floor,
          .report = true,
          .fractionLost = static_cast<uint8_t>(fraction),
          .sinceReportNs = 0};
}

FecHintInput Quiet(int hint, int floor, int64_t since) {
  return {.hintPct = hint,
          .floorPct = floor,
          .report = false,
          .fractionLost = 0,
          .sinceReportNs = since};
}

const HintCase kCases[] = {
    {"clean at the floor stays", Report(10, 10, 0), 10},
    {"10.2% lost: up at once, margin on top", Report(10, 10, 26), 16},
    {"from a low floor", Report(1, 1, 3), 7},
    {"a little loss under the floor", Report(10, 10, 3), 10},
    {"255/256 is bounded", Report(10, 10, 255), kFecHintMaxPct},
    {"half lost is bounded", Report(10, 10, 128), kFecHintMaxPct},
    {"at its goal stays", Report(16, 10, 26), 16},
    {"clean: keeps 3/4 of the excess", Report(30, 10, 0), 25},
    {"less loss: 3/4 of the excess over the new goal", Report(30, 10, 13), 25},
    {"the last point goes", Report(11, 10, 0), 10},
    {"no report for a while: unchanged", Quiet(30, 10, kFecHintStaleNs - 1), 30},
    {"no report for long: decays", Quiet(30, 10, kFecHintStaleNs), 25},
    {"stale at the floor stays", Quiet(10, 10, 60 * kSecond), 10},
    {"a negative time is no silence", Quiet(30, 10, -100 * kSecond), 30},
    {"an absurd floor is bounded", Report(10, 200, 0), kFecHintMaxPct},
    {"a negative floor counts as 0", Report(0, -3, 0), 0},
    {"a hint under the floor is lifted", Quiet(-5, 10, 0), 10},
    {"a hint over the top is bounded", Quiet(80, 10, 0), kFecHintMaxPct},
    {"0 floor, clean", Report(3, 0, 0), 2},
};

TEST(FecHint, FollowsTheRule) {
  for (const HintCase& c : kCases) {
    EXPECT_EQ(NextFecHint(c.input), c.expect) << c.what;
  }
}

TEST(FecHint, LossFieldsRoundUpToWholePercent) {
  const int cases[][2] = {{0, 0}, {1, 1}, {3, 2}, {26, 11}, {128, 50}, {255, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(LossPercentUp(static_cast<uint8_t>(c[0])), c[1]) << c[0];
  }
}

// 10% loss for 5 reports, then clean: up at the first report, held while
// the loss lasts, then down step by step, never under the floor, back at it
// within a dozen reports from the top; then a burst again.
TEST(FecHint, RisesAtOnceAndFallsBackToTheFloor) {
  for (const int floor : {1, 10}) {
    int hint = floor;
    hint = NextFecHint(Report(hint, floor, 26));
    EXPECT_EQ(hint, 16) << floor;
    for (int i = 0; i < 4; ++i) hint = NextFecHint(Report(hint, floor, 26));
    EXPECT_EQ(hint, 16) << floor;
    int reports = 0;
    while (hint > floor && reports < 100) {
      const int next = NextFecHint(Report(hint, floor, 0));
      EXPECT_LT(next, hint);
      EXPECT_GE(next, floor);
      EXPECT_GE(next - floor, (hint - floor) / 2) << "falls slowly";
      hint = next;
      ++reports;
    }
    EXPECT_EQ(hint, floor);
    EXPECT_GE(reports, 3) << floor;
    EXPECT_LE(reports, 12) << floor;
  }
  // From the top, the same bound.
  int hint = NextFecHint(Report(10, 10, 255));
  int reports = 0;
  while (hint > 10 && reports < 100) {
    hint = NextFecHint(Report(hint, 10, 0));
    ++reports;
  }
  EXPECT_LE(reports, 12);
}

// A peer gone quiet: the same steps, one a second once it has been quiet
// long enough, down to the floor.
TEST(FecHint, APeerGoneQuietLetsTheHintDecayToTheFloor) {
  int hint = 40;
  int steps = 0;
  for (int64_t since = 0; since < 60 * kSecond; since += kFecHintStepNs) {
    const int next = NextFecHint(Quiet(hint, 10, since));
    if (since < kFecHintStaleNs) {
      EXPECT_EQ(next, hint);
    }
    if (next != hint) ++steps;
    hint = next;
  }
  EXPECT_EQ(hint, 10);
  EXPECT_GE(steps, 5);
}

}  // namespace
}  // namespace audiolink
