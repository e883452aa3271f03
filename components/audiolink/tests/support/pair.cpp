#include "pair.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "wav_tools.h"

namespace {

// Sleeps a millisecond at a time and notes every wake-up that came kStallNs
// or more late.
class StallProbe {
 public:
  StallProbe() : thread_([this] { Watch(); }) {}
  std::vector<std::pair<int64_t, int64_t>> Stop() {
    stop_ = true;
    thread_.join();
    return stalls_;
  }

 private:
  void Watch() {
    int64_t last = NowNs();
    while (!stop_) {
      SleepMs(1);
      const int64_t now = NowNs();
      if (now - last >= kStallNs) stalls_.emplace_back(last, now);
      last = now;
    }
  }
  std::atomic<bool> stop_{false};
  std::vector<std::pair<int64_t, int64_t>> stalls_;
  std::thread thread_;
};

void Substitute(std::string* word, const std::string& from, const std::string& to) {
  for (size_t at = word->find(from); at != std::string::npos;
       at = word->find(from, at + to.size())) {
    word->replace(at, from.size(), to);
  }
}

// The run's own variables after the defaults, each replacing a default of
// its name (the first of a name is the one a program sees).
void AddEnvironment(std::vector<std::string>* variables, const std::vector<std::string>& more) {
  for (const std::string& variable : more) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(*variables, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    variables->push_back(variable);
  }
}

}  // namespace

bool RunPair(PairRun* run) {
  StallProbe probe;
  struct Collect {
    StallProbe* probe;
    PairRun* run;
    ~Collect() { run->stalls = probe->Stop(); }
  } collect{&probe, run};
  if (run->aPort == 0) run->aPort = FreePort();
  if (run->bPort == 0) run->bPort = FreePort();
  if (run->aTarget.empty()) run->aTarget = "127.0.0.1:" + std::to_string(run->bPort);
  if (run->bTarget.empty()) run->bTarget = "127.0.0.1:" + std::to_string(run->aPort);
  const std::string outputPath = run->directory + "/b-output.wav";
  const std::string aStats = run->directory + "/a.stats";
  const std::string bStats = run->directory + "/b.stats";
  // The pair judges the link by steady tones, which noise suppression
  // takes for noise: voice processing is off unless a run turns it on (it
  // has tests of its own).
  std::vector<std::string> aEnvironment = {"AUDIOLINK_CAPTURE=file:" + run->capturePath,
                                           "AUDIOLINK_PLAYBACK=null", "AUDIOLINK_STATS=" + aStats,
                                           "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off"};
  std::vector<std::string> bEnvironment = {
      "AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=file:" + outputPath,
      "AUDIOLINK_STATS=" + bStats, "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off"};
  AddEnvironment(&aEnvironment, run->aEnvironment);
  AddEnvironment(&bEnvironment, run->bEnvironment);
  LinkProcess a, b;
  if (!StartLink(run->speaker, 50, run->bPort, run->bTarget, bEnvironment, run->directory, "b",
                 &b) ||
      !AwaitStarted(&b, 20000)) {
    return false;
  }
  run->bStartNs = NowNs();
  SleepMs(200);
  // The timeline starts when A's link runs, not when its process does: a
  // busy machine may take a while to load it.
  if (!run->aProgram.empty()) {
    std::vector<std::string> words = run->aProgram;
    for (std::string& word : words) {
      Substitute(&word, "{aPort}", std::to_string(run->aPort));
      Substitute(&word, "{bPort}", std::to_string(run->bPort));
      Substitute(&word, "{capture}", run->capturePath);
    }
    if (!StartProgram(words, {}, run->directory, "a", &a)) return false;
  } else if (!StartLink(50, run->microphone, run->aPort, run->aTarget, aEnvironment, run->directory,
                        "a", &a) ||
             !AwaitStarted(&a, 20000)) {
    return false;
  }
  run->aStartNs = NowNs();
  for (size_t i = 0; i < run->steps.size(); ++i) {
    const Step& step = run->steps[i];
    const int64_t due = run->aStartNs + int64_t{step.atMs} * 1000000;
    while (NowNs() < due) SleepMs(1);
    LinkProcess* link = step.who == 'A' ? &a : &b;
    const int index = static_cast<int>(i);
    switch (step.kind) {
      case StepKind::kWord:
        run->sentNs[index] = SendWord(link, step.word);
        break;
      case StepKind::kSuspend:
        run->sentNs[index] = NowNs();
        SuspendLink(link);
        SleepMs(step.suspendMs);
        ResumeLink(link);
        run->resumedNs[index] = NowNs();
        break;
    }
  }
  while (NowNs() < run->aStartNs + int64_t{run->runMs} * 1000000) SleepMs(1);
  SendWord(&a, "close");
  run->aExit = FinishLink(&a, run->aProgram.empty() ? 5000 : 100);
  SleepMs(400);
  SendWord(&b, "close");
  run->bExit = FinishLink(&b, 5000);
  run->output = ReadWav(outputPath);
  run->aStats = LastStats(aStats);
  run->bStats = LastStats(bStats);
  run->outputStartNs = static_cast<int64_t>(run->bStats["playback_t0"]);
  run->aError = ReadFile(a.errorPath);
  run->bError = ReadFile(b.errorPath);
  run->bOutput = ReadFile(b.outputPath);
  return true;
}

double SentAt(const PairRun& run, int step) {
  const auto sent = run.sentNs.find(step);
  return sent == run.sentNs.end() ? NAN : static_cast<double>(sent->second - run.aStartNs) / 1e9;
}

double EffectFrom(const PairRun& run, double wordAt, double margin) {
  const int64_t judged = run.aStartNs + static_cast<int64_t>((wordAt + margin) * 1e9);
  int64_t longest = 0;
  for (const auto& [from, to] : run.stalls) {
    if (from < judged) longest = std::max(longest, to - from);
  }
  const double excess = std::max(0.0, static_cast<double>(longest) / 1e9 - kStallAllowance);
  return wordAt + margin + kStallAllowance + excess;
}

std::vector<StatsLine> TimedStats(const PairRun& run) {
  std::vector<StatsLine> lines;
  for (auto& values : AllStats(run.directory + "/b.stats")) {
    const int64_t at = run.outputStartNs + static_cast<int64_t>(values["t"] * 1e9);
    lines.push_back({at, std::move(values)});
  }
  return lines;
}

bool StalledBetween(const PairRun& run, double from, double to) {
  const auto at = [&](double seconds) {
    return run.aStartNs + static_cast<int64_t>(seconds * 1e9);
  };
  for (const auto& [stallFrom, stallTo] : run.stalls) {
    if (stallFrom < at(to) && stallTo > at(from)) return true;
  }
  return false;
}

size_t OutputIndex(const PairRun& run, double secondsAfterAStart) {
  const double seconds =
      static_cast<double>(run.aStartNs - run.outputStartNs) / 1e9 + secondsAfterAStart;
  return seconds <= 0 ? 0 : static_cast<size_t>(seconds * kRate);
}

namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The tone's amplitude in each 25 ms window of [from, to) (a shorter span is
// one window); with skipStalls, not in windows that overlap a stall or the
// `after` seconds that follow it.
std::vector<double> WindowLevels(const PairRun& run, double hertz, double from, double to,
                                 bool skipStalls = false, double after = 0) {
  std::vector<double> levels;
  const double window = std::min(0.025, to - from);
  for (double t = from; window > 0 && t + window <= to + 1e-9; t += window) {
    if (skipStalls && StalledBetween(run, t - after, t + window)) continue;
    const size_t begin = OutputIndex(run, t);
    const size_t end = OutputIndex(run, t + window);
    levels.push_back(end > begin ? ToneAmplitude(run.output, begin, end - begin, hertz) : 0);
  }
  return levels;
}

}  // namespace

double LevelBetween(const PairRun& run, double hertz, double from, double to) {
  const std::vector<double> levels = WindowLevels(run, hertz, from, to);
  return levels.empty() ? 0 : Median(levels);
}

double LevelOutsideStalls(const PairRun& run, double hertz, double from, double to, double after) {
  return Median(WindowLevels(run, hertz, from, to, true, after));
}

double PeakLevelBetween(const PairRun& run, double hertz, double from, double to) {
  const std::vector<double> levels = WindowLevels(run, hertz, from, to);
  return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
}

double NarrowLevelBetween(const PairRun& run, double hertz, double from, double to) {
  const size_t begin = OutputIndex(run, from);
  const size_t end = OutputIndex(run, to);
  return end > begin ? ToneAmplitude(run.output, begin, end - begin, hertz) : 0;
}
