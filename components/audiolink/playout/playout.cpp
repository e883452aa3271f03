#include "playout/playout.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace audiolink {
namespace {

void Configure(Playout* playout, const PlayoutConfig& config) {
  playout->config = config;
  playout->config.frame = std::min(config.frame, kMaxFrameSamples);
  const int frame = playout->config.frame;
  playout->frameNs = int64_t{frame} * 1000000000 / config.sampleRate;
  const bool whole = config.tickLength == TickLength::kWholeFrames;
  // With ticks on frame boundaries the latency measured is all the cushion
  // there is (under a frame, none): shedding leaves that much.
  playout->shedReserve =
      whole ? config.jitter.minFrames : static_cast<int>(config.jitter.startNs / playout->frameNs);
  LatencyConfig latency;
  latency.frameNs = playout->frameNs;
  latency.sampleRate = config.sampleRate;
  // A frame more when a frame may be needed anywhere within a tick.
  latency.startLevelNs = config.jitter.startNs + (whole ? playout->frameNs : 0);
  latency.leastNs = config.jitter.minFrames * playout->frameNs;
  latency.mostNs = (config.jitter.maxFrames + 2) * playout->frameNs;
  LatencyInit(&playout->latency, latency);
  ResamplerInit(&playout->resampler);
  playout->media = MediaTime::kUnknown;
  playout->tailMedia = 0;
  playout->shedSamples = 0;
}

double PlayingMedia(const Playout* playout) {
  return static_cast<double>(playout->tailMedia) - ResamplerQueued(&playout->resampler);
}

// L for the sample at the read position, played at atNs.
double Measure(const Playout* playout, double atNs) {
  return LatencyAt(&playout->latency, atNs, PlayingMedia(playout));
}

// Where a stream starts: at the controller's start level after its first
// packet's arrival, silence before it, or skipping the start of the frame
// when that moment has passed.
void StartStream(Playout* playout, double atNs, int64_t arrivalNs) {
  Resampler* resampler = &playout->resampler;
  const int rate = playout->config.sampleRate;
  const int64_t shortNs =
      playout->latency.config.startLevelNs - (static_cast<int64_t>(atNs) - arrivalNs);
  if (shortNs > 0) {
    ResamplerPadBeforeLast(resampler, playout->config.frame,
                           static_cast<int>(shortNs * rate / 1000000000));
  }
  if (shortNs < 0) {
    const int64_t skip =
        std::min<int64_t>(-shortNs * rate / 1000000000,
                          static_cast<int64_t>(ResamplerQueued(resampler)) - kResampleTaps / 2);
    if (skip > 0) ResamplerSkip(resampler, static_cast<double>(skip));
  }
}

// Appends the jitter buffer's next frame to the resampler, keeps the media
// time of the FIFO's end, and tells the controller. atNs: when the sample at
// the read position is played.
void Take(Playout* playout, double atNs, RenderFn render, void* context) {
  JitterBuffer* jitter = playout->jitter;
  Resampler* resampler = &playout->resampler;
  const int frame = playout->config.frame;
  const bool wasPlaying = JitterPlaying(jitter);
  const uint64_t trims = JitterTrims(jitter);
  const RenderStep step = JitterNext(jitter, static_cast<int64_t>(atNs));
  render(context, step, ResamplerAppend(resampler, frame), frame);

  TakenFrame taken{};
  taken.what = step.what;
  taken.dryTicks = JitterDryTicks(jitter);
  taken.fec = JitterFecPhaseOf(jitter);
  taken.trimmed = JitterTrims(jitter) != trims;
  taken.restarted = !wasPlaying && (step.what == Render::kDecode || step.what == Render::kFec);
  taken.atNs = atNs;
  switch (step.what) {
    case Render::kDecode:
      taken.slackNs = atNs +
                      ResamplerQueuedBefore(resampler, frame) * 1e9 / playout->config.sampleRate -
                      static_cast<double>(step.slot->arrivalNs);
      playout->tailMedia = step.slot->media + frame;
      playout->media = MediaTime::kKnown;
      break;
    case Render::kFec:
      playout->tailMedia = step.slot->media;
      playout->media = MediaTime::kKnown;
      break;
    case Render::kConceal:
      // A lost packet (not a dry tick): the stream moves on by its frame.
      if (taken.dryTicks == 0) playout->tailMedia += frame;
      break;
    case Render::kSilence:
      break;
  }
  taken.latencyNs = Measure(playout, atNs);
  switch (LatencyNoteFrame(&playout->latency, taken)) {
    case Restart::kNone:
      return;
    case Restart::kResume: {
      const double shortNs = LatencySetpointNs(&playout->latency) - taken.latencyNs;
      if (shortNs > 0) {
        ResamplerPadBeforeLast(resampler, frame,
                               static_cast<int>(shortNs * playout->config.sampleRate / 1e9));
      }
      return;
    }
    case Restart::kNew:
      StartStream(playout, atNs, step.slot->arrivalNs);
      return;
  }
}

// Skips queued audio until the latency is down to the set point (to the
// sample, or in whole frames), taking frames from the jitter buffer as needed
// but leaving it its cushion; counts the whole frames skipped. The latency
// is measured afresh as it goes, since the buffer may drop frames itself.
// False when it fell short: the backlog has not all reached the buffer yet
// (after a stall the network thread may wake after this one).
bool Shed(Playout* playout, double atNs, RenderFn render, void* context, bool wholeFrames) {
  JitterBuffer* jitter = playout->jitter;
  Resampler* resampler = &playout->resampler;
  const LatencyController* latency = &playout->latency;
  bool done = false;
  const double perNs = playout->config.sampleRate / 1e9;
  const double frame = playout->config.frame;
  // Whole frames: all of them or none, counted once; the next tick tries
  // again.
  const double frames =
      std::round((Measure(playout, atNs) - LatencySetpointNs(latency)) * perNs / frame) * frame;
  if (wholeFrames) {
    const double have = ResamplerSkippable(resampler) +
                        static_cast<double>(JitterDepth(jitter) - playout->shedReserve) * frame;
    if (frames < 1 || have < frames || !JitterPlaying(jitter)) return false;
  }
  double shed = 0;
  for (int guard = 0; guard < kJitterSlots; ++guard) {
    ResamplerCompact(resampler);
    const double left =
        wholeFrames ? frames - shed : (Measure(playout, atNs) - LatencySetpointNs(latency)) * perNs;
    if (left < 1) {
      done = true;
      break;
    }
    const double room = ResamplerSkippable(resampler);
    if (room >= 1) {
      const double step = std::min(left, room);
      ResamplerSkip(resampler, step);
      shed += step;
      continue;
    }
    if (JitterDepth(jitter) <= playout->shedReserve || !JitterPlaying(jitter)) break;
    Take(playout, atNs, render, context);
  }
  playout->shedSamples += shed;
  while (playout->shedSamples >= frame) {
    JitterNoteShed(jitter);
    playout->shedSamples -= frame;
  }
  ResamplerCompact(resampler);
  return done;
}

// Sheds what the controller says is above the set point; whether the gap
// stays open for the next tick.
bool ShedExcess(Playout* playout, double now, RenderFn render, void* context) {
  LatencyController* latency = &playout->latency;
  if (LatencyPhaseOf(latency) != LatencyPhase::kTracking || playout->media != MediaTime::kKnown) {
    return false;
  }
  bool holdGap = false;
  switch (LatencyShedding(latency, Measure(playout, now))) {
    case Shedding::kNone:
      return false;
    case Shedding::kWholeFrames:
      Shed(playout, now, render, context, true);
      return false;
    case Shedding::kToSetpoint:
      holdGap = LatencyHoldsGap(latency, Shed(playout, now, render, context, false));
      break;
    case Shedding::kFillGap:
      break;
  }
  const int pad = LatencyGapPadSamples(latency, Measure(playout, now));
  if (pad > 0) ResamplerPadAhead(&playout->resampler, pad);
  return holdGap;
}

}  // namespace

Playout* PlayoutCreate(const PlayoutConfig& config) {
  auto* playout = new (std::nothrow) Playout;
  if (playout == nullptr) return nullptr;
  playout->jitter = JitterCreate(config.jitter);
  if (playout->jitter == nullptr) {
    delete playout;
    return nullptr;
  }
  Configure(playout, config);
  return playout;
}

void PlayoutDestroy(Playout* playout) {
  if (playout == nullptr) return;
  JitterDestroy(playout->jitter);
  delete playout;
}

void PlayoutStart(Playout* playout, const PlayoutConfig& config) {
  JitterConfigure(playout->jitter, config.jitter);
  Configure(playout, config);
}

void PlayoutNewStream(Playout* playout) {
  JitterReset(playout->jitter);
  ResamplerClear(&playout->resampler);
  playout->media = MediaTime::kUnknown;
  playout->tailMedia = 0;
  playout->shedSamples = 0;
  LatencyReset(&playout->latency);
}

Inserted PlayoutInsert(Playout* playout, uint16_t sequence, uint32_t timestamp,
                       const uint8_t* payload, size_t size, bool carriesFec, int64_t arrivalNs) {
  const JitterSlot* stored = nullptr;
  const Inserted inserted = JitterInsert(playout->jitter, sequence, timestamp, payload, size,
                                         carriesFec, arrivalNs, &stored);
  if (stored != nullptr) LatencyNoteArrival(&playout->latency, stored->arrivalNs, stored->media);
  return inserted;
}

int PlayoutTick(Playout* playout, int64_t nowNs, RenderFn render, void* context, int16_t* out) {
  JitterBuffer* jitter = playout->jitter;
  LatencyController* latency = &playout->latency;
  Resampler* resampler = &playout->resampler;
  const int frame = playout->config.frame;
  const int rate = playout->config.sampleRate;
  const double now = static_cast<double>(nowNs);

  // 1. The tick's moment, and the excess latency shed.
  LatencyTickStarts(latency, nowNs);
  const bool holdGap = ShedExcess(playout, now, render, context);
  const bool mediaKnown = playout->media == MediaTime::kKnown;
  LatencyTickMeasured(latency, Measure(playout, now), mediaKnown,
                      mediaKnown && JitterPlaying(jitter) && JitterDryTicks(jitter) == 0, holdGap);

  // 2. The frame, resampled, taking from the buffer what it needs.
  const double sampleNs = 1e9 / rate;
  const bool anyLength = playout->config.tickLength == TickLength::kAnyLength;
  const int64_t startNs = JitterConfigOf(jitter).startNs;
  // A stream frame needed further into the tick than this ends the tick
  // there: the next one starts on the frame boundary. Within it (the
  // ratio moving the boundary a little), the cushion covers it.
  const int tolerance = std::max(1, static_cast<int>(startNs / 2 * rate / 1000000000));
  bool silent = true;
  int written = frame;
  for (int n = 0; n < frame; ++n) {
    while (ResamplerNeedsInput(resampler)) {
      if (anyLength && n > tolerance && JitterPlaying(jitter)) {
        written = n;
        break;
      }
      Take(playout, now + n * sampleNs, render, context);
      if (JitterPlaying(jitter)) silent = false;
    }
    if (written < frame) break;
    out[n] = ResamplerRead(resampler, LatencyRatio(latency));
  }

  // 3. The tick's end: silence before a stream ends just when the first
  // packet will have waited the cushion, so that the stream starts on a tick.
  if (anyLength && silent && !LatencyActive(latency) && !JitterPlaying(jitter) &&
      JitterDepth(jitter) > 0) {
    const int64_t dueNs = JitterOldestArrivalNs(jitter) + startNs;
    if (dueNs > nowNs && dueNs < nowNs + playout->frameNs) {
      // Rounded up: the next tick must not come before it.
      written = static_cast<int>(
          std::min<int64_t>(((dueNs - nowNs) * rate + 999999999) / 1000000000, frame));
      ResamplerClear(resampler);
    }
  }
  ResamplerCompact(resampler);

  // 4. The ratio for the next tick.
  LatencyTickEnds(latency, Measure(playout, now + written * sampleNs));
  return written;
}

int64_t PlayoutLatencyNs(const Playout* playout) {
  return LatencyNs(&playout->latency);
}

bool PlayoutPlayingMedia(const Playout* playout, double* media) {
  if (!LatencyActive(&playout->latency) || playout->media != MediaTime::kKnown) return false;
  *media = PlayingMedia(playout);
  return true;
}

const JitterCounters& PlayoutCounters(const Playout* playout) {
  return JitterCountersOf(playout->jitter);
}

int PlayoutDepth(const Playout* playout) {
  return JitterDepth(playout->jitter);
}

}  // namespace audiolink
