// Test support: a sender and a receiver pipeline of the component in one
// process, on simulated time over a simulated network.
//
// The sender is the TX thread's step (volume, Opus, RTP) fed a sine tone at
// its own clock's pace; the network delays, jitters, loses, duplicates and
// reorders its packets by a seeded draw; the receiver is the network
// thread's step and the playout thread's step, ticked by a simulated device
// on the receiver's clock, which is the reference. Either end may stall: a
// stalled sender sends what it captured meanwhile in a burst when it wakes
// (its device kept capturing), a stalled receiver reads what arrived
// meanwhile when it wakes, and its device plays silence for the time lost
// (as a device that ran dry does). Nothing here reads a real clock or
// sleeps, so a run is the same every time and minutes take milliseconds.
//
// RunSim is called from one thread; the result owns everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "options.h"
#include "playout/jitter_buffer.h"
#include "playout/playout.h"

namespace audiolink {

struct SimStall {
  int64_t atNs;
  int64_t lengthNs;
};

// A change at a given moment of the receiver's clock.
struct SimEvent {
  int64_t atNs;
  enum class What { kSpeakerVolume, kMicrophoneVolume, kSenderStops, kSenderStarts } what;
  int value = 0;
};

// Forged packets with the sender's address and port, made from the last
// packet it sent before atNs, arriving at atNs: count of them in a row, the
// first sequenceAhead on from that packet and its timestamp moved on by as
// many frames plus timestampAhead samples. Their payload is a loud 2 kHz tone
// (SimResult::forgedHz), so that playing one is audible.
struct SimForgery {
  int64_t atNs;
  int sequenceAhead = 1;
  int64_t timestampAhead = 0;
  bool otherSsrc = false;
  int count = 1;
  int64_t everyNs = 20000000;  // between the packets of one forgery
};

// Someone without the key sending from the sender's address and port, once
// a receiver frame from fromNs to toNs: RTP packets of a tone of its own,
// each reaching the receiver about when the sender's next one does, just
// before it.
struct SimForger {
  int64_t fromNs, toNs;
  enum class Ssrc { kSenders, kOwn } ssrc = Ssrc::kSenders;
  // The sender's next sequence number, or one far ahead of it.
  enum class Sequence { kNext, kFarAhead } sequence = Sequence::kNext;
  // With SRTP: a made-up tag, or real SRTP under a key of its own.
  enum class Tag { kMadeUp, kOtherKey } tag = Tag::kMadeUp;
  double toneHz = 1000;
};

struct SimConfig {
  int64_t durationNs = 10000000000;
  double toneHz = 440;
  double amplitude = 8000;
  // Syllables: the tone's envelope rises and falls this many times a second
  // (0: steady). An encoder hears a steady tone as background after a while
  // and stops spending bits on FEC for it; speech keeps it going.
  double syllableHz = 0;
  double senderPpm = 0;  // the sender's clock against the receiver's
  TxOptions tx;
  RxOptions rx;
  // Network: every packet takes delayNs plus 0..jitterNs (uniform).
  int64_t delayNs = 5000000;
  int64_t jitterNs = 0;
  // The path's delay wanders: it holds at one level, 0..wanderNs more than
  // delayNs, for 0.3 to 2 s, then moves to another (a sound server that
  // cuts its streams under load delivers the capture sooner or later).
  int64_t wanderNs = 0;
  double loss = 0;  // independent loss
  // Loss bursts: every burstEveryNs (of send time), burstPackets in a row.
  int64_t burstEveryNs = 0;
  int burstPackets = 0;
  // Sequence numbers to lose, whatever else happens (for exact counts).
  std::vector<uint16_t> loseSequences;
  double duplicate = 0;
  double reorder = 0;  // chance a packet is held back by reorderNs more
  int64_t reorderNs = 0;
  unsigned seed = 1;
  std::vector<SimStall> senderStalls, receiverStalls;
  // A stalled sender's device overruns: what it captured during the stall
  // (all but the last frame) is lost and its timestamps jump, instead of
  // going out in a burst.
  bool senderSkipsStalls = false;
  // How long after the playout thread the receiver's network thread gets
  // going again after a stall (the two wake in either order).
  int64_t networkWakeLagNs = 0;
  std::vector<SimEvent> events;
  // Both ends protect and check with one key (SRTP); each its own SSRC.
  bool srtp = false;
  std::vector<SimForgery> forgeries;  // one-off packets
  std::vector<SimForger> forgers;     // steady senders
  // The sender's signal at sample k, instead of the tone, when set.
  std::function<double(int64_t k)> signal;
  // Each frame the receiver plays, as it is about to be heard at heardAtNs
  // (what a microphone beside the speaker would pick up).
  std::function<void(const int16_t* pcm, int count, int64_t heardAtNs)> played;
  // The receiver's device: a sound card's whole periods, or a pipe's writes
  // of any length (playout.h).
  TickLength tickLength = TickLength::kWholeFrames;
};

// One receiver tick.
struct SimTick {
  int64_t atNs;
  // Mouth to ear: from the moment the sample played first at this tick was
  // captured at the sender, by the sender's clock mapped to ours, to now;
  // 0 while no stream plays.
  double latencyNs;
  int64_t reportedUs;  // the latency the component reports in its stats
  JitterCounters counters;
};

struct SimResult {
  std::vector<int16_t> output;  // what the receiver's device played
  std::vector<SimTick> ticks;
  uint64_t sent = 0;
  uint64_t sentOctets = 0;    // the sent packets' RTP payloads
  uint64_t lostOnTheWay = 0;  // packets the network lost
  // Lost packets whose successor arrived carrying FEC data for them.
  uint64_t recoverableLosses = 0;
  uint64_t duplicatedOnTheWay = 0;
  uint64_t junk = 0, foreign = 0, overflow = 0, unauthentic = 0;
  uint64_t forged = 0;  // packets the forgers sent
  static constexpr double forgedHz = 2000;
};

SimResult RunSim(const SimConfig& config);

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;

// The index in SimResult::output of the sample played at ns.
inline size_t SampleAt(int64_t ns) {
  return static_cast<size_t>(ns / 1000 * kSampleRate / 1000000);
}

// Sequence numbers for loseSequences: count single losses, one every
// `every` packets, from the 60th packet on (every sender starts at 65500).
inline std::vector<uint16_t> SpacedLosses(int count, int every) {
  std::vector<uint16_t> sequences;
  for (int n = 0; n < count; ++n)
    sequences.push_back(static_cast<uint16_t>(65500 + 60 + n * every));
  return sequences;
}

// Helpers on the result.
// The tick at or after atNs.
const SimTick& TickAt(const SimResult& result, int64_t atNs);
// The tone's frequency over output samples [begin, begin + count), by the
// phase advance of a complex demodulation at hertz: the estimate is close
// for tones within a few Hz of hertz.
double ToneFrequency(const std::vector<int16_t>& output, size_t begin, size_t count, double hertz);
// The tone's amplitude (Goertzel at hertz) over [begin, begin + count).
double ToneLevel(const std::vector<int16_t>& output, size_t begin, size_t count, double hertz);

}  // namespace audiolink
