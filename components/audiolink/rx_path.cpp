// RX: a network thread that vets datagrams and queues stream packets, and a
// playout thread that runs the jitter buffer at the playback device's pace,
// resampling what it decodes to the sender's rate.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clock.h"
#include "device_gap.h"
#include "hresults.h"
#include "log.h"
#include "net/group.h"
#include "net/latch.h"
#include "net/rtcp.h"
#include "platform/thread_name.h"
#include "playout/opus_fec.h"
#include "playout/voice_decoder.h"
#include "rx_path.h"
#include "voice/gain.h"

namespace audiolink {
namespace {

// Reads what waits on one socket, a bounded batch, so that a flood cannot
// keep the thread from stopping.
void ReadRtp(LinkState* link, StreamLock* lock, const TargetView& target, uint8_t* buffer,
             size_t capacity) {
  for (int i = 0; i < 256; ++i) {
    Address from, to;
    const long size = ReceiveDatagram(link->socket, buffer, capacity, &from, &to);
    if (size < 0) break;
    TakeDatagram(link, lock, buffer, size, {.from = from, .to = to}, target, link->clock->NowNs());
  }
}

void ReadRtcp(LinkState* link, StreamLock* lock, uint8_t* buffer, size_t capacity) {
  for (int i = 0; i < 256; ++i) {
    Address from, to;
    const long size = ReceiveDatagram(link->rtcpSocket, buffer, capacity, &from, &to);
    if (size < 0) break;
    TakeControlDatagram(link, lock, buffer, size, RtcpArrival{.from = from, .to = to},
                        link->clock->NowNs());
  }
}

// RTCP is this thread's while it runs (rtcp_link.h): taken over as it
// starts, handed back to the TX thread as it ends, however it ends.
struct RtcpServing {
  explicit RtcpServing(LinkState* serving) : link(serving) {
    std::lock_guard<std::mutex> hold(link->rtcpServe);
    link->rtcpServer = RtcpServer::kRxThread;
  }
  ~RtcpServing() {
    std::lock_guard<std::mutex> hold(link->rtcpServe);
    link->fecHint.wantedPct.store(0, std::memory_order_relaxed);
    link->rtcpServer = RtcpServer::kTxThread;
  }
  RtcpServing(const RtcpServing&) = delete;
  RtcpServing& operator=(const RtcpServing&) = delete;
  LinkState* link;
};

void NetworkLoop(LinkState* link) {
  // Named, so that a look at the threads (and the benchmark) can tell them.
  NameThisThread("audiolink-rxnet");
  RxState& rx = link->rx;
  const RtcpServing serving(link);
  StreamLock lock;
  TargetView target;
  uint8_t buffer[kMaxDatagram + 1];
  RtcpLinkStart(*link, &lock.rtcp, link->clock->NowNs());
  // The hint starts afresh with this thread's reading; the receivers heard
  // carry over.
  link->fecHint.wantedPct.store(0, std::memory_order_relaxed);
  link->stats.reporters.store(lock.rtcp.reporters.count, std::memory_order_relaxed);
  ReadWait wait[2] = {{.socket = &link->socket.handle}, {.socket = &link->rtcpSocket.handle}};
  const size_t count = IsOpen(link->rtcpSocket) ? 2 : 1;
  while (!rx.run.stop.load(std::memory_order_relaxed)) {
    const int64_t waitNs = RtcpWaitNs(lock.rtcp, link->clock->NowNs(), 50000000);
    const int ready = WaitReadable(wait, count, static_cast<int>((waitNs + 999999) / 1000000));
    RefreshTarget(&link->target, &target);
    if (ready > 0 && wait[0].readable) {
      ReadRtp(link, &lock, target, buffer, sizeof buffer);
    }
    if (ready > 0 && count == 2 && wait[1].readable) {
      ReadRtcp(link, &lock, buffer, sizeof buffer);
    }
    RtcpSendDue(link, &lock.rtcp, target.valid ? &Destination(target) : nullptr, lock.vet.jitter,
                link->clock->NowNs());
    RtcpStepFecHint(link, &lock.rtcp, link->clock->NowNs());
  }
}

void PublishCounters(LinkState* link, const Playout* player, int64_t latencyUs) {
  LinkStats& stats = link->stats;
  const JitterCounters& c = PlayoutCounters(player);
#define AUDIOLINK_STATS_COPY(field, key, kind) \
  stats.field.store(c.field, std::memory_order_relaxed);
  AUDIOLINK_JITTER_STATS(AUDIOLINK_STATS_COPY)
#undef AUDIOLINK_STATS_COPY
  stats.depthMs.store(PlayoutDepth(player) * int64_t{link->rx.options.frameMs},
                      std::memory_order_relaxed);
  stats.latencyUs.store(latencyUs, std::memory_order_relaxed);
}

void Render(RxState* rx, const RenderStep& step, int16_t* pcm, int frame) {
  switch (step.what) {
    case Render::kDecode:
    case Render::kFec:
      DecodeVoice(rx->decoder.get(), step.slot->data, step.slot->size, step.what == Render::kFec,
                  pcm, frame);
      return;
    case Render::kConceal:
      ConcealVoice(rx->decoder.get(), pcm, frame);
      return;
    case Render::kSilence:
      std::fill(pcm, pcm + frame, int16_t{0});
      return;
  }
}

void RenderFrame(void* context, const RenderStep& step, int16_t* pcm, int frame) {
  Render(static_cast<RxState*>(context), step, pcm, frame);
}

// Without a device: the playout runs on by the clock, a frame at a time,
// and what it renders goes nowhere, so that the jitter buffer neither
// fills up nor holds stale audio when the device comes back.
void PlayIntoNothing(LinkState* link, DeviceGap* gap, int64_t* dueNs, GainRamp* ramp,
                     int16_t* pcm) {
  const int64_t frameNs = int64_t{link->rx.options.frameMs} * 1000000;
  link->clock->SleepUntilNs(std::min(*dueNs, gap->watch.nextTryNs));
  const int64_t now = link->clock->NowNs();
  PublishGapTime(gap, now);
  if (now < *dueNs) return;
  // A thread that fell behind does not catch up in a burst.
  *dueNs = std::max(*dueNs + frameNs, now);
  PlayoutStep(link, ramp, now, pcm);
}

// Tries the playback device's name again, on the playout thread.
void ReopenPlayback(LinkState* link, DeviceGap* gap) {
  RxState& rx = link->rx;
  PlaybackDevice* device =
      OpenPlayback(rx.playbackName, FrameSamples(rx.options.frameMs), link->clock);
  DeviceReopened(gap, device != nullptr, link->clock->NowNs());
  if (device == nullptr) return;
  rx.playback.reset(device);
  link->stats.playbackStartNs = device->StartNs();
}

void PlayoutLoop(LinkState* link) {
  // Named, so that a look at the threads (and the benchmark) can tell them.
  NameThisThread("audiolink-play");
  RxState& rx = link->rx;
  const int frame = FrameSamples(rx.options.frameMs);
  std::vector<int16_t> pcm(static_cast<size_t>(frame));
  GainRamp ramp;
  DeviceGap gap{.kind = "playback",
                .direction = "RX",
                .without = "plays into nothing",
                .name = &rx.playbackName,
                .gaps = &link->stats.playbackGaps,
                .gapMs = &link->stats.playbackGapMs,
                .endedMs = link->stats.playbackGapMs.load(std::memory_order_relaxed),
                .watch = {}};
  int64_t silentDueNs = 0;
  while (!rx.run.stop.load(std::memory_order_relaxed)) {
    MuteDeviceNotes(gap.watch.state != DeviceState::kOpen);
    switch (NextDeviceAction(gap.watch, link->clock->NowNs())) {
      case DeviceAction::kUse:
        break;
      case DeviceAction::kTryOpen:
        ReopenPlayback(link, &gap);
        continue;
      case DeviceAction::kWait:
        PlayIntoNothing(link, &gap, &silentDueNs, &ramp, pcm.data());
        continue;
      case DeviceAction::kDropIt:
        rx.playback.reset();
        DeviceLost(&gap, DeviceSilent(), link->clock->NowNs());
        continue;
    }
    const int ready = rx.playback->WaitReady(frame);
    link->stats.playbackUnderruns.fetch_add(static_cast<uint64_t>(rx.playback->TakeUnderruns()),
                                            std::memory_order_relaxed);
    if (ready < 0) {
      // Closed at once (a sound server's connection goes with it); the
      // network thread and the playout run on without it.
      rx.playback.reset();
      silentDueNs = link->clock->NowNs();
      DeviceLost(&gap, DeviceFailure(ready).c_str(), silentDueNs);
      continue;
    }
    if (ready == 0) continue;
    DeviceWorked(&gap, link->clock->NowNs());
    const int count = PlayoutStep(link, &ramp, rx.playback->HeardAtNs(), pcm.data());
    EchoPlayed(&link->echo, pcm.data(), count, rx.playback->HeardAtNs());
    rx.playback->Write(pcm.data(), count);
  }
  MuteDeviceNotes(false);
}

// Queues a packet for the playout thread; false when the ring is full.
bool Queue(RxState* rx, const QueuedPacket& packet) {
  QueuedPacket* slot = QueueSlot(rx->queue.get());
  if (slot == nullptr) return false;
  slot->arrivalNs = packet.arrivalNs;
  slot->newStream = packet.newStream;
  slot->sequence = packet.sequence;
  slot->timestamp = packet.timestamp;
  slot->size = packet.size;
  std::memcpy(slot->payload, packet.payload, packet.size);
  QueuePush(rx->queue.get());
  return true;
}

void Keep(QueuedPacket* out, const RtpPacket& packet, int64_t now) {
  out->arrivalNs = now;
  out->newStream = false;
  out->sequence = packet.sequence;
  out->timestamp = packet.timestamp;
  out->size = static_cast<uint16_t>(packet.payloadSize);
  std::memcpy(out->payload, packet.payload, packet.payloadSize);
}

}  // namespace

// What one datagram does to the stream (rx_vet.h): counted when refused,
// held, or queued for playout. With the key, a datagram from an accepted
// address is authenticated and decrypted in place before it is vetted.
void TakeDatagram(LinkState* link, StreamLock* lock, uint8_t* data, long size, const Route& route,
                  const TargetView& target, int64_t now) {
  const Address& from = route.from;
  // RTCP multiplexed on the RTP port (RFC 5761) is read as the RTCP
  // port's is, and is no bad RTP.
  if (size > 0 && LooksLikeRtcp(data, static_cast<size_t>(size))) {
    TakeControlDatagram(link, lock, data, size,
                        RtcpArrival{.from = from, .to = route.to, .on = RtcpPort::kRtp}, now);
    return;
  }
  RxState& rx = link->rx;
  LinkStats& stats = link->stats;
  RxRules rules;
  rules.accept = rx.options.accept;
  rules.frameSamples = FrameSamples(rx.options.frameMs);
  rules.relockNs = int64_t{rx.options.relockMs} * 1000000;
  Arrival arrival;
  arrival.data = data;
  arrival.size = size < 0 ? 0 : static_cast<size_t>(size);
  arrival.from = from;
  arrival.to = route.to;
  arrival.target = target.valid ? &target.address : nullptr;
  arrival.nowNs = now;
  // The SSRC is set at Open and stays; a group loops this end's stream back.
  if (target.valid && IsGroup(target.address)) rules.ownSsrc = link->tx.ssrc;
  if (Keyed(link->srtp) && AddressAccepted(rules.accept, arrival.target, from, route.to)) {
    switch (SrtpUnprotect(&link->srtp, data, &size)) {
      case Unprotect::kPass:
        arrival.auth = Auth::kAuthentic;
        arrival.size = static_cast<size_t>(size);
        break;
      case Unprotect::kReplayed:
        arrival.auth = Auth::kReplayed;
        break;
      case Unprotect::kUnauthentic:
      case Unprotect::kOwnSsrc:
        arrival.auth = Auth::kForged;
        break;
    }
  }
  const uint32_t lockedSsrc = lock->vet.ssrc;
  const bool wasLocked = lock->vet.phase != StreamPhase::kNone;
  const Vetting vetting = VetDatagram(&lock->vet, rules, arrival);
  stats.unconfirmed.store(lock->vet.unconfirmed, std::memory_order_relaxed);
  QueuedPacket packet;
  switch (vetting.verdict) {
    case Verdict::kStranger:
      stats.stranger.fetch_add(1, std::memory_order_relaxed);
      return;
    case Verdict::kOwn:
      stats.own.fetch_add(1, std::memory_order_relaxed);
      return;
    case Verdict::kJunk:
      stats.junk.fetch_add(1, std::memory_order_relaxed);
      return;
    case Verdict::kUnauthentic:
    case Verdict::kReplayed:
      stats.unauthentic.fetch_add(1, std::memory_order_relaxed);
      return;
    case Verdict::kForeign:
      stats.foreign.fetch_add(1, std::memory_order_relaxed);
      return;
    case Verdict::kHeld:
      Keep(&lock->held, vetting.packet, now);
      return;
    case Verdict::kNewStream:
      if (wasLocked && lockedSsrc != vetting.packet.ssrc) {
        Log("RX re-locks from SSRC %08x to %08x", lockedSsrc, vetting.packet.ssrc);
      }
      lock->held.newStream = true;
      if (!Queue(&rx, lock->held)) stats.overflow.fetch_add(1, std::memory_order_relaxed);
      RtcpNoteStream(&lock->rtcp, vetting.packet.ssrc, lock->held.sequence, from, true);
      break;
    case Verdict::kStream:
      break;
  }
  if (DecideLatch(ProtectionOf(*link), from, Destination(target)) == Latch::kFollow) {
    FollowPeer(&link->target, from);
  }
  stats.jitterUs.store(static_cast<int64_t>(lock->vet.jitter * 1e6 / kSampleRate),
                       std::memory_order_relaxed);
  RtcpNoteStream(&lock->rtcp, vetting.packet.ssrc, vetting.packet.sequence, from, false);
  Keep(&packet, vetting.packet, now);
  if (!Queue(&rx, packet)) stats.overflow.fetch_add(1, std::memory_order_relaxed);
}

RtcpTaken TakeControlDatagram(LinkState* link, StreamLock* lock, uint8_t* data, long size,
                              const RtcpArrival& arrival, int64_t now) {
  const RtcpTaken taken = RtcpTakeAt(link, &lock->rtcp, data, size, arrival, now);
  if (taken == RtcpTaken::kBye && VetStreamEnded(&lock->vet, lock->rtcp.streamSsrc)) {
    link->stats.bye.fetch_add(1, std::memory_order_relaxed);
    Log("RX stream %08x said BYE: another is taken at once", lock->rtcp.streamSsrc);
  }
  return taken;
}

int PlayoutStep(LinkState* link, GainRamp* ramp, int64_t now, int16_t* pcm) {
  RxState& rx = link->rx;
  // Bounded by the ring's size: what comes in meanwhile waits for the next.
  for (uint32_t n = 0; n < PacketQueue::kCapacity; ++n) {
    const QueuedPacket* packet = QueueFront(rx.queue.get());
    if (packet == nullptr) break;
    if (packet->newStream) {
      PlayoutNewStream(rx.player.get());
      ResetVoiceDecoder(rx.decoder.get());
    }
    PlayoutInsert(rx.player.get(), packet->sequence, packet->timestamp, packet->payload,
                  packet->size, OpusPacketCarriesFec(packet->payload, packet->size),
                  packet->arrivalNs);
    QueuePop(rx.queue.get());
  }
  const int count = PlayoutTick(rx.player.get(), now, RenderFrame, &rx, pcm);
  ApplyGain(ramp, link->speakerVolume, pcm, count);
  // From a frame's arrival to the end of its sound leaving the device (now
  // is when the frame starts to be heard).
  const int64_t latencyNs =
      PlayoutLatencyNs(rx.player.get()) + int64_t{rx.options.frameMs} * 1000000;
  PublishCounters(link, rx.player.get(), latencyNs / 1000);
  return count;
}

PlayoutConfig PlayoutConfigFor(const RxOptions& options, int frame, Pacing pacing) {
  PlayoutConfig config;
  config.jitter = JitterConfigFor(options);
  config.frame = frame;
  config.sampleRate = kSampleRate;
  config.tickLength = pacing == Pacing::kWrites ? TickLength::kAnyLength : TickLength::kWholeFrames;
  return config;
}

JitterConfig JitterConfigFor(const RxOptions& options) {
  JitterConfig config;
  config.frameNs = int64_t{options.frameMs} * 1000000;
  config.startNs = int64_t{options.minDelayMs} * 1000000;
  config.minFrames = (options.minDelayMs + options.frameMs - 1) / options.frameMs;
  if (config.minFrames < 1) config.minFrames = 1;
  config.maxFrames = options.maxDelayMs / options.frameMs;
  if (config.maxFrames > kJitterSlots - 4) config.maxFrames = kJitterSlots - 4;
  if (config.maxFrames < config.minFrames + 1) config.maxFrames = config.minFrames + 1;
  config.windowFrames = 2000 / options.frameMs;
  return config;
}

namespace {

DirectionRun* RxRun(LinkState* link) {
  return &link->rx.run;
}

HRESULT PrepareReceive(LinkState* link, int32_t device) {
  RxState& rx = link->rx;
  rx.options = link->rxOptions;
  rx.options.accept = SourceRule(rx.options.accept, ProtectionOf(*link));
  const int frame = FrameSamples(rx.options.frameMs);
  const std::string name = PlaybackName(device);
  if (rx.playback != nullptr && name != rx.playbackName) rx.playback.reset();
  if (rx.playback == nullptr) {
    rx.playback.reset(OpenPlayback(name, frame, link->clock));
    if (rx.playback == nullptr) {
      LogDeviceUnavailable("RX", "playback", device, name);
      return kDeviceUnavailable;
    }
    rx.playbackName = name;
  } else {
    rx.playback->Resume();
  }
  link->stats.playbackStartNs = rx.playback->StartNs();
  const HRESULT socket = EnsureSocket(link, "RX");
  if (FAILED(socket)) {
    rx.playback->Pause();
    return socket;
  }
  if (!ResetVoiceDecoder(rx.decoder.get())) {
    Log("RX cannot start: the decoder cannot be reset");
    rx.playback->Pause();
    return E_FAIL;
  }
  DrainUdpSocket(link->socket);
  if (IsOpen(link->rtcpSocket)) DrainUdpSocket(link->rtcpSocket);
  QueueClear(rx.queue.get());
  PlayoutStart(rx.player.get(), PlayoutConfigFor(rx.options, frame, rx.playback->PacedBy()));
  return S_OK;
}

// The device may be lost at a stop (the thread was reopening it): the next
// start opens it anew.
void PausePlayback(LinkState* link) {
  if (link->rx.playback != nullptr) link->rx.playback->Pause();
}

// A failed device is done for; the next start opens it anew.
void ReleasePlayback(LinkState* link) {
  link->rx.playback.reset();
}

void ReceiveStarted(LinkState* link) {
  WriteLinkSdp(link, link->txOptions.frameMs);
  Log("RX started on port %u", static_cast<unsigned>(link->socket.port));
}

void ReceiveStopped(LinkState* /*link*/) {
  Log("RX stopped");
}

constexpr DirectionOps kReceive = {
    .name = "RX",
    .run = RxRun,
    .prepare = PrepareReceive,
    .pauseDevice = PausePlayback,
    .releaseDevice = ReleasePlayback,
    .started = ReceiveStarted,
    .stopped = ReceiveStopped,
    .failing = nullptr,
    .bodies = {NetworkLoop, PlayoutLoop},
    .threadCount = 2,
};

}  // namespace

HRESULT StartReceive(LinkState* link, int32_t device) {
  return StartDirection(link, kReceive, device);
}

HRESULT StopReceive(LinkState* link) {
  return StopDirection(link, kReceive);
}

}  // namespace audiolink
