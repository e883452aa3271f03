#include "sim_link.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <memory>

#include "link_state.h"
#include "playout/opus_fec.h"
#include "rx_path.h"
#include "security/srtp_session.h"
#include "tx_path.h"

namespace audiolink {
namespace {

// Deterministic draws, the same on every machine.
struct Draw {
  uint64_t state;
  double Uniform() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// The key both ends share in a run with SRTP, and a forger's own.
SrtpKey KeyOf(uint8_t seed) {
  SrtpKey key;
  for (size_t i = 0; i < kSrtpKeyBytes; ++i) key.bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}

// The pieces Open gives a link, for one direction's steps.
struct SimEnd {
  LinkState link;
  SimEnd(const SimConfig& config, uint32_t ssrc) {
    link.tx.options = config.tx;
    link.rx.options = config.rx;
    const PartsConfig parts{
        .playout = {.jitter = JitterConfigFor(config.rx),
                    .frame = FrameSamples(config.rx.frameMs),
                    .sampleRate = kSampleRate,
                    .tickLength = config.tickLength},
    };
    if (FAILED(AcquireLinkParts(&link, parts)) ||
        !ApplyTxOptions(link.tx.encoder.get(), config.tx)) {
      std::abort();  // out of memory: no run to speak of
    }
    link.rx.options.accept = Accept::kAnyone;
    link.tx.ssrc = ssrc;
    link.tx.sequence = 65500;  // both wrap early in every run
    link.tx.timestamp = kFirstTimestamp;
    if (config.srtp) OpenSrtp(KeyOf(1), ssrc, &link.srtp);
  }
  ~SimEnd() { ReleaseLinkParts(&link); }
  static constexpr uint32_t kFirstTimestamp = 0xFFFF0000u;
};

bool Within(const std::vector<SimStall>& stalls, int64_t t, int64_t* end) {
  for (const SimStall& stall : stalls) {
    if (t >= stall.atNs && t < stall.atNs + stall.lengthNs) {
      *end = stall.atNs + stall.lengthNs;
      return true;
    }
  }
  return false;
}

bool SenderStopped(const SimConfig& config, int64_t t) {
  bool stopped = false;
  for (const SimEvent& event : config.events) {
    if (event.atNs > t) continue;
    if (event.what == SimEvent::What::kSenderStops) stopped = true;
    if (event.what == SimEvent::What::kSenderStarts) stopped = false;
  }
  return stopped;
}

using Datagram = std::vector<uint8_t>;

}  // namespace

SimResult RunSim(const SimConfig& config) {
  SimResult result;
  auto sender = std::make_unique<SimEnd>(config, 0x5151AA55);
  auto receiver = std::make_unique<SimEnd>(config, 0x7E7E0101);
  const int txFrame = FrameSamples(config.tx.frameMs);
  const int rxFrame = FrameSamples(config.rx.frameMs);
  const int64_t rxFrameNs = int64_t{config.rx.frameMs} * 1000000;
  const double senderRate = 1 + config.senderPpm / 1e6;
  // Sample k of the sender was captured at k / 48 kHz of its clock.
  auto captureNs = [&](double k) { return k * 1e9 / kSampleRate / senderRate; };
  Draw draw{config.seed * 2654435761u + 1};
  std::multimap<int64_t, Datagram> inFlight;  // by arrival
  struct Fate {
    bool arrived;
    bool carriesFec;
  };
  std::map<uint16_t, Fate> fate;
  GainRamp txRamp, rxRamp;
  TxStream txStream;
  std::vector<int16_t> pcm(static_cast<size_t>(std::max(txFrame, rxFrame)));
  uint8_t packet[kMaxDatagram];
  int64_t nextFrame = 0;  // the sender's next frame to capture
  bool wasStopped = false;
  StreamLock lock;
  TargetView target;
  Address from{};
  size_t eventIndex = 0;
  std::vector<SimEvent> events = config.events;
  std::sort(events.begin(), events.end(),
            [](const SimEvent& a, const SimEvent& b) { return a.atNs < b.atNs; });
  Datagram lastSent;
  size_t forgeryIndex = 0;
  struct {
    int64_t levelNs = 0, endsNs = 0;
  } wander;
  std::vector<SimForgery> forgeries = config.forgeries;
  std::sort(forgeries.begin(), forgeries.end(),
            [](const SimForgery& a, const SimForgery& b) { return a.atNs < b.atNs; });
  int error = 0;
  OpusEncoder* forger = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  int64_t forgedSamples = 0;
  // The forger's packets: from the last one sent, as SimForgery says.
  auto forge = [&](const SimForgery& forgery) {
    if (lastSent.size() < static_cast<size_t>(kRtpHeaderSize) || forger == nullptr) return;
    RtpPacket last;
    if (!ParseRtp(lastSent.data(), lastSent.size(), &last)) return;
    std::vector<int16_t> tone(static_cast<size_t>(txFrame));
    for (int i = 0; i < forgery.count; ++i) {
      for (int16_t& sample : tone) {
        const double pi = 3.14159265358979323846;
        sample = static_cast<int16_t>(
            std::lrint(20000 * std::sin(2 * pi * SimResult::forgedHz *
                                        static_cast<double>(forgedSamples++) / kSampleRate)));
      }
      uint8_t bytes[kMaxDatagram];
      const int payload = opus_encode(forger, tone.data(), txFrame, bytes + kRtpHeaderSize,
                                      kMaxDatagram - kRtpHeaderSize);
      if (payload <= 0) return;
      const int ahead = forgery.sequenceAhead + i;
      WriteRtpHeader(bytes, false, kOpusPayloadType, static_cast<uint16_t>(last.sequence + ahead),
                     static_cast<uint32_t>(last.timestamp + static_cast<int64_t>(ahead) * txFrame +
                                           forgery.timestampAhead),
                     forgery.otherSsrc ? last.ssrc ^ 0x0F0F0F0Fu : last.ssrc);
      inFlight.emplace(forgery.atNs + i * forgery.everyNs,
                       Datagram(bytes, bytes + kRtpHeaderSize + payload));
    }
  };

  // The sender's frames captured by true time t go out (or wait in a stall).
  auto runSender = [&](int64_t t) {
    for (;;) {
      const int64_t capturedNs =
          static_cast<int64_t>(captureNs(static_cast<double>((nextFrame + 1) * txFrame)));
      if (capturedNs > t) return;
      int64_t sendNs = capturedNs;
      int64_t stallEnd = 0;
      if (Within(config.senderStalls, capturedNs, &stallEnd)) sendNs = stallEnd;
      if (sendNs > t) return;  // still stalled: the frame waits
      const int64_t k = nextFrame++;
      int64_t skipEnd = 0;
      if (config.senderSkipsStalls && Within(config.senderStalls, capturedNs, &skipEnd) &&
          capturedNs + static_cast<int64_t>(captureNs(txFrame)) <= skipEnd) {
        // Captured while stalled and overrun: lost, and the stream's time
        // moves on by it, as TX does with what the device lost.
        sender->link.tx.timestamp += static_cast<uint32_t>(txFrame);
        continue;
      }
      if (SenderStopped(config, capturedNs)) {
        // Stopped: the RTP clock runs on, nothing is sent.
        sender->link.tx.timestamp += static_cast<uint32_t>(txFrame);
        wasStopped = true;
        continue;
      }
      if (wasStopped) txStream.marker = true;
      wasStopped = false;
      for (int n = 0; n < txFrame; ++n) {
        const double s = static_cast<double>(k * txFrame + n);
        const double pi = 3.14159265358979323846;
        const double envelope =
            config.syllableHz > 0
                ? 0.5 - 0.5 * std::cos(2 * pi * config.syllableHz * s / kSampleRate)
                : 1;
        pcm[static_cast<size_t>(n)] = static_cast<int16_t>(
            std::lrint(config.signal ? config.signal(k * txFrame + n)
                                     : config.amplitude * envelope *
                                           std::sin(2 * pi * config.toneHz * s / kSampleRate)));
      }
      const uint16_t sequence = sender->link.tx.sequence;
      const int size = TransmitStep(&sender->link, &txRamp, &txStream, pcm.data(), packet);
      if (size == 0) continue;
      ++result.sent;
      result.sentOctets += static_cast<uint64_t>(size - kRtpHeaderSize);
      lastSent.assign(packet, packet + size);
      bool lost = config.loss > 0 && draw.Uniform() < config.loss;
      if (config.burstEveryNs > 0) {
        const int64_t every = config.burstEveryNs / (int64_t{config.tx.frameMs} * 1000000);
        if (every > 0 && (k + every / 2) % every < config.burstPackets) lost = true;
      }
      if (std::find(config.loseSequences.begin(), config.loseSequences.end(), sequence) !=
          config.loseSequences.end()) {
        lost = true;
      }
      // What the next packet could rebuild: sequence -> (arrived, carries FEC).
      // (Encrypted with SRTP: the FEC tally is for runs in the clear.)
      fate[sequence] = {!lost, OpusPacketCarriesFec(packet + kRtpHeaderSize,
                                                    static_cast<size_t>(size - kRtpHeaderSize))};
      if (lost) {
        ++result.lostOnTheWay;
        continue;
      }
      int64_t arrival = sendNs + config.delayNs;
      if (config.wanderNs > 0) {
        if (sendNs >= wander.endsNs) {
          wander.levelNs =
              static_cast<int64_t>(draw.Uniform() * static_cast<double>(config.wanderNs));
          wander.endsNs = sendNs + 300 * 1000000 + static_cast<int64_t>(draw.Uniform() * 1.7e9);
        }
        arrival += wander.levelNs;
      }
      if (config.jitterNs > 0) {
        arrival += static_cast<int64_t>(draw.Uniform() * static_cast<double>(config.jitterNs));
      }
      if (config.reorder > 0 && draw.Uniform() < config.reorder) arrival += config.reorderNs;
      const Datagram bytes(packet, packet + size);
      inFlight.emplace(arrival, bytes);
      if (config.duplicate > 0 && draw.Uniform() < config.duplicate) {
        inFlight.emplace(arrival + 1000000, bytes);
        ++result.duplicatedOnTheWay;
      }
    }
  };

  // The forgers' encoder, and the key of one that has its own.
  OpusEncoder* forgerEncoder = CreateVoiceEncoder();
  ApplyTxOptions(forgerEncoder, config.tx);
  SrtpSession forgerSrtp;
  OpenSrtp(KeyOf(99), 0, &forgerSrtp);
  uint32_t forgerSamples = 0;
  Draw forgerDraw{config.seed * 40503u + 7};  // apart, so the network's draws stay the same
  // Each forger goes on from the sender's sequence number, as a sender
  // would: one more for each packet it sent while the sender's stood still.
  std::vector<std::pair<uint16_t, uint16_t>> forgerSequences(config.forgers.size());
  auto runForgers = [&](int64_t t) {
    for (size_t f = 0; f < config.forgers.size(); ++f) {
      const SimForger& forgery = config.forgers[f];
      if (t < forgery.fromNs || t >= forgery.toNs) continue;
      for (int n = 0; n < txFrame; ++n, ++forgerSamples) {
        pcm[static_cast<size_t>(n)] = static_cast<int16_t>(
            std::lrint(config.amplitude * std::sin(2 * 3.14159265358979323846 * forgery.toneHz *
                                                   forgerSamples / double{kSampleRate})));
      }
      const opus_int32 payload =
          opus_encode(forgerEncoder, pcm.data(), txFrame, packet + kRtpHeaderSize, 1000);
      if (payload <= 0) continue;
      const TxState& real = sender->link.tx;
      auto& [seenSequence, extra] = forgerSequences[f];
      extra = real.sequence == seenSequence ? static_cast<uint16_t>(extra + 1) : uint16_t{0};
      seenSequence = real.sequence;
      const uint16_t sequence = static_cast<uint16_t>(
          real.sequence + extra + (forgery.sequence == SimForger::Sequence::kFarAhead ? 30000 : 0));
      WriteRtpHeader(packet, false, kOpusPayloadType, sequence, real.timestamp,
                     forgery.ssrc == SimForger::Ssrc::kSenders ? real.ssrc : 0x0BADF00Du);
      int size = kRtpHeaderSize + payload;
      if (config.srtp && forgery.tag == SimForger::Tag::kOtherKey) {
        size = SrtpProtect(&forgerSrtp, packet, size);
      } else if (config.srtp) {
        for (int i = 0; i < kSrtpTagBytes; ++i)
          packet[size++] = static_cast<uint8_t>(forgerDraw.Uniform() * 256);
      }
      if (size <= 0) continue;
      ++result.forged;
      inFlight.emplace(t + config.delayNs - 1000000, Datagram(packet, packet + size));
    }
  };

  LinkState& rx = receiver->link;
  int64_t tick = 0;
  // Ticks of any length: the schedule is the samples played since the last
  // stall (from tickBase), so that it stays exact.
  int64_t tickBase = 0, tickSamples = 0;
  int64_t lastStamp = 0;
  while (tick < config.durationNs) {
    int64_t stallEnd = 0;
    if (Within(config.receiverStalls, tick, &stallEnd)) {
      // The device ran on without us: silence for the time lost.
      const auto lost = static_cast<size_t>((stallEnd - tick) * kSampleRate / 1000000000);
      result.output.insert(result.output.end(), lost, int16_t{0});
      tick = stallEnd;
      tickBase = stallEnd;
      tickSamples = 0;
    }
    for (; eventIndex < events.size() && events[eventIndex].atNs <= tick; ++eventIndex) {
      const SimEvent& event = events[eventIndex];
      if (event.what == SimEvent::What::kSpeakerVolume) rx.speakerVolume = event.value;
      if (event.what == SimEvent::What::kMicrophoneVolume) {
        sender->link.microphoneVolume = event.value;
      }
    }
    runForgers(tick);
    runSender(tick);
    for (; forgeryIndex < forgeries.size() && forgeries[forgeryIndex].atNs <= tick;
         ++forgeryIndex) {
      forge(forgeries[forgeryIndex]);
    }
    while (!inFlight.empty() && inFlight.begin()->first <= tick) {
      int64_t stamp = inFlight.begin()->first;
      int64_t readAt = 0;
      // A stalled network thread reads it when it wakes, in order.
      if (Within(config.receiverStalls, stamp, &readAt)) stamp = readAt + config.networkWakeLagNs;
      stamp = std::max(stamp, lastStamp);
      if (stamp > tick) break;
      lastStamp = stamp;
      Datagram& bytes = inFlight.begin()->second;
      TakeDatagram(&rx, &lock, bytes.data(), static_cast<long>(bytes.size()), {.from = from},
                   target, stamp);
      inFlight.erase(inFlight.begin());
    }
    const int count = PlayoutStep(&rx, &rxRamp, tick, pcm.data());
    if (config.played) config.played(pcm.data(), count, tick);
    result.output.insert(result.output.end(), pcm.begin(), pcm.begin() + count);
    SimTick record;
    record.atNs = tick;
    record.latencyNs = 0;
    double playing = 0;
    if (PlayoutPlayingMedia(rx.rx.player.get(), &playing)) {
      const double media = playing - SimEnd::kFirstTimestamp;
      record.latencyNs = static_cast<double>(tick + rxFrameNs) - captureNs(media);
    }
    record.reportedUs = rx.stats.latencyUs.load();
    record.counters = PlayoutCounters(rx.rx.player.get());
    result.ticks.push_back(record);
    tickSamples += count;
    tick = tickBase + tickSamples * 1000000000 / kSampleRate;
  }
  for (const auto& [sequence, what] : fate) {
    const auto next = fate.find(static_cast<uint16_t>(sequence + 1));
    if (!what.arrived && next != fate.end() && next->second.arrived && next->second.carriesFec) {
      ++result.recoverableLosses;
    }
  }
  if (forger != nullptr) opus_encoder_destroy(forger);
  result.junk = rx.stats.junk.load();
  result.foreign = rx.stats.foreign.load();
  result.overflow = rx.stats.overflow.load();
  result.unauthentic = rx.stats.unauthentic.load();
  opus_encoder_destroy(forgerEncoder);
  CloseSrtp(&forgerSrtp);
  return result;
}

const SimTick& TickAt(const SimResult& result, int64_t atNs) {
  for (const SimTick& tick : result.ticks) {
    if (tick.atNs >= atNs) return tick;
  }
  return result.ticks.back();
}

double ToneFrequency(const std::vector<int16_t>& output, size_t begin, size_t count, double hertz) {
  // Phase of each 5 ms piece against the reference, unwrapped; the slope of
  // a least-squares line through them is the offset from hertz.
  const size_t piece = kSampleRate / 200;
  std::vector<double> phases;
  const double w = 2 * 3.14159265358979323846 * hertz / kSampleRate;
  for (size_t at = begin; at + piece <= begin + count && at + piece <= output.size(); at += piece) {
    std::complex<double> sum = 0;
    std::complex<double> turn = std::polar(1.0, -w * static_cast<double>(at));
    const std::complex<double> step = std::polar(1.0, -w);
    for (size_t n = at; n < at + piece; ++n) {
      sum += static_cast<double>(output[n]) * turn;
      turn *= step;
    }
    double phase = std::arg(sum);
    if (!phases.empty()) {
      while (phase - phases.back() > 3.14159265358979323846) phase -= 2 * 3.14159265358979323846;
      while (phase - phases.back() < -3.14159265358979323846) phase += 2 * 3.14159265358979323846;
    }
    phases.push_back(phase);
  }
  if (phases.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(phases.size());
  for (size_t i = 0; i < phases.size(); ++i) {
    const double x = static_cast<double>(i);
    sx += x;
    sy += phases[i];
    sxx += x * x;
    sxy += x * phases[i];
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // rad per piece
  return hertz + slope / (2 * 3.14159265358979323846) * kSampleRate / static_cast<double>(piece);
}

double ToneLevel(const std::vector<int16_t>& output, size_t begin, size_t count, double hertz) {
  const double w = 2 * 3.14159265358979323846 * hertz / kSampleRate;
  std::complex<double> sum = 0;
  std::complex<double> turn = 1;
  const std::complex<double> step = std::polar(1.0, -w);
  size_t used = 0;
  for (size_t n = begin; n < begin + count && n < output.size(); ++n, ++used) {
    sum += static_cast<double>(output[n]) * turn;
    turn *= step;
  }
  return used == 0 ? 0 : 2 * std::abs(sum) / static_cast<double>(used);
}

}  // namespace audiolink
