// Test support: two linkctl programs, A sending a WAV and B writing what it
// hears to a WAV, on loopback ports of their own, with stats files, and the
// words each is sent at given times. Their voice processing is off
// (AUDIOLINK_AEC, AUDIOLINK_NS) unless a run's variables turn it on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link_process.h"

enum class StepKind {
  kWord,     // the word is written to the program's input
  kSuspend,  // the program is stopped (SIGSTOP) for suspendMs, then continued
};

struct Step {
  int atMs;  // after A was started
  char who;  // 'A' or 'B'
  std::string word;
  StepKind kind = StepKind::kWord;
  int suspendMs = 0;
};

struct PairRun {
  std::string directory;
  std::string capturePath;  // A's input
  int speaker = 50;         // B's
  int microphone = 50;      // A's
  int aPort = 0;
  int bPort = 0;
  // What A and B are given as target; default each other on 127.0.0.1.
  std::string aTarget, bTarget;
  // NAME=VALUE added to each program's; a name the run gives itself
  // (AUDIOLINK_PLAYBACK, ...) replaces the default.
  std::vector<std::string> aEnvironment, bEnvironment;
  // When set, A is this program instead of linkctl: "{aPort}", "{bPort}" and
  // "{capture}" in its words stand for those. It gets no words and is
  // ended at runMs; its exit status and output are not judged.
  std::vector<std::string> aProgram;
  std::vector<Step> steps;
  int runMs = 2500;  // A is closed then, B 400 ms later

  // Results.
  int aExit = -2, bExit = -2;
  std::map<int, int64_t> sentNs;     // step index -> when (a suspension's start)
  std::map<int, int64_t> resumedNs;  // suspension step index -> when it was continued
  int64_t aStartNs = 0;
  // When B answered its first word: its link (and its stats file's clock,
  // a little before) runs from then on.
  int64_t bStartNs = 0;
  std::vector<int16_t> output;  // B's output WAV
  int64_t outputStartNs = 0;    // monotonic time of its first sample
  std::map<std::string, double> aStats, bStats;
  std::string aError, bError, bOutput;
  // Times the machine stood still (for kStallNs or more) while the pair
  // ran, as a probe thread of the test saw them. Sound lost or late then
  // says nothing about the link.
  std::vector<std::pair<int64_t, int64_t>> stalls;  // monotonic from, to
};

constexpr int64_t kStallNs = 15000000;

// The longest stall the margins after a word allow for: the machine may
// hold back the word itself, or the packets just before it.
constexpr double kStallAllowance = 0.15;

// Runs the pair; false if a program could not be started.
bool RunPair(PairRun* run);

// Whether a stall overlapped [from, to) seconds of A's timeline.
bool StalledBetween(const PairRun& run, double from, double to);

// Seconds of A's timeline when a step was sent (a suspension began).
double SentAt(const PairRun& run, int step);

// Where a word's effect may be judged from: `margin` (the link's own delay)
// plus kStallAllowance after it was sent at wordAt, and later by as much as
// the longest stall the probe saw before then lasted beyond the allowance
// (a backlog of packets may play on for seconds after a stall).
double EffectFrom(const PairRun& run, double wordAt, double margin);

// B's stats lines with their monotonic time (B's stats clock starts when
// its link opens, just before its playback starts).
struct StatsLine {
  int64_t atNs;
  std::map<std::string, double> values;
};
std::vector<StatsLine> TimedStats(const PairRun& run);

// B's output samples [from, to) in seconds of A's timeline.
size_t OutputIndex(const PairRun& run, double secondsAfterAStart);
// The tone's amplitude in B's output over [from, to) seconds of A's
// timeline: the median of its 25 ms windows. One long window would read the
// drift compensator's slight change of pitch (a fraction of a per mille, so
// the tone's phase turns over a second or two) as a loss of level.
double LevelBetween(const PairRun& run, double hertz, double from, double to);
// The same, leaving out windows that overlap a stall the probe saw or the
// `after` seconds that follow it. NaN when no window is left.
double LevelOutsideStalls(const PairRun& run, double hertz, double from, double to, double after);
// The highest of those windows: for spans that must be silent throughout.
double PeakLevelBetween(const PairRun& run, double hertz, double from, double to);
// The tone's amplitude over the whole span as one window: narrow in
// frequency, so that another tone playing meanwhile hardly shows in it. For
// telling that a tone is absent while another one plays.
double NarrowLevelBetween(const PairRun& run, double hertz, double from, double to);
