// TX: capture a frame, scale it by the microphone volume, encode, send.
#include "tx_path.h"

#include <opus/opus.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clock.h"
#include "device_gap.h"
#include "fec_hint.h"
#include "hresults.h"
#include "log.h"
#include "net/rtp.h"
#include "platform/thread_name.h"
#include "rtcp_link.h"
#include "tx_rtcp.h"
#include "voice/gain.h"

namespace audiolink {
namespace {

// An encoder setting's result; false (logged) when refused.
bool Applied(int result, const char* setting) {
  if (result == OPUS_OK) return true;
  Log("the Opus encoder refuses its %s setting: %s", setting, opus_strerror(result));
  return false;
}

// For the sender reports, once the kernel took the packet: it is the
// frame whose first sample was captured a frame ago.
void PublishReportFigures(LinkState* link, const TxStream& stream) {
  TxReportFigures& report = link->tx.report;
  const int64_t capturedNs = link->clock->NowNs() - int64_t{link->tx.options.frameMs} * 1000000;
  report.packets.fetch_add(1, std::memory_order_relaxed);
  report.octets.fetch_add(static_cast<uint32_t>(stream.payloadSize), std::memory_order_relaxed);
  report.timestampAnchor.store(stream.timestamp - RtpTicks(capturedNs, kSampleRate),
                               std::memory_order_relaxed);
}

// The RTP clock runs on from the moment TX fails.
void TransmitFailing(LinkState* link) {
  link->tx.stoppedNs = link->clock->NowNs();
}

// Sends a packet made by TransmitStep; logs a spell of failures once.
void SendPacket(LinkState* link, TargetView* target, const TxStream& stream, const uint8_t* packet,
                int size, bool* sendFailing) {
  RefreshTarget(&link->target, target);
  if (!target->valid) return;
  const SocketResult sent =
      SendDatagram(link->socket, Destination(*target), packet, static_cast<size_t>(size));
  if (sent.ok()) {
    link->stats.sent.fetch_add(1, std::memory_order_relaxed);
    PublishReportFigures(link, stream);
    *sendFailing = false;
  } else if (!*sendFailing) {
    // Once per spell of failures, not per frame.
    Log("TX cannot send to the target: %s", SocketErrorText(sent).c_str());
    *sendFailing = true;
  }
}

// What the TX thread keeps while its capture device is lost: silence goes
// out a frame at a time by the clock, as from a muted live microphone, so
// the peer's playout runs on.
struct SilentSource {
  int64_t dueNs = 0;  // the next silent frame's
};

// Without a device: sleeps to the next silent frame or the next try,
// whichever comes first, and sends the frame when it is due. A thread that
// fell behind (it slept through several frames) skips them, moving the
// stream's time on, as a device's overrun does.
void SendSilence(LinkState* link, DeviceGap* gap, SilentSource* source, GainRamp* ramp,
                 TxStream* stream, TargetView* target, bool* sendFailing, int16_t* pcm,
                 uint8_t* packet) {
  TxState& tx = link->tx;
  const int frame = FrameSamples(tx.options.frameMs);
  const int64_t frameNs = int64_t{tx.options.frameMs} * 1000000;
  const int64_t wake = std::min(source->dueNs, gap->watch.nextTryNs);
  link->clock->SleepUntilNs(wake);
  const int64_t now = link->clock->NowNs();
  PublishGapTime(gap, now);
  if (now < source->dueNs) return;
  const int64_t behind = now - source->dueNs;
  if (behind >= 2 * frameNs) {
    const int64_t skipped = behind / frameNs;
    tx.timestamp += static_cast<uint32_t>(skipped * frame);
    source->dueNs += skipped * frameNs;
  }
  source->dueNs += frameNs;
  std::fill(pcm, pcm + frame, int16_t{0});
  const int size = TransmitStep(link, ramp, stream, pcm, packet);
  if (size > 0) SendPacket(link, target, *stream, packet, size, sendFailing);
}

// Tries the capture device's name again; on the TX thread, so that a slow
// open holds up no one but TX. The time the open took, and the silent
// frames not yet sent, move the stream's time on.
void ReopenCapture(LinkState* link, DeviceGap* gap, SilentSource* source) {
  TxState& tx = link->tx;
  CaptureDevice* device =
      OpenCapture(tx.captureName, FrameSamples(tx.options.frameMs), link->clock);
  const int64_t now = link->clock->NowNs();
  DeviceReopened(gap, device != nullptr, now);
  if (device == nullptr) return;
  tx.capture.reset(device);
  link->stats.captureStartNs = device->StartNs();
  if (now > source->dueNs) tx.timestamp += RtpTicks(now - source->dueNs, kSampleRate);
  // Counted once: a device dropped in its probation goes on from here.
  source->dueNs = now;
}

void TransmitLoop(LinkState* link) {
  // Named, so that a look at the threads (and the benchmark) can tell them.
  NameThisThread("audiolink-tx");
  TxState& tx = link->tx;
  const int frame = FrameSamples(tx.options.frameMs);
  std::vector<int16_t> pcm(static_cast<size_t>(frame));
  uint8_t packet[kMaxDatagram];
  GainRamp ramp;
  TargetView target;
  TxStream stream;
  bool sendFailing = false;
  DeviceGap gap{.kind = "capture",
                .direction = "TX",
                .without = "sends silence",
                .name = &tx.captureName,
                .gaps = &link->stats.captureGaps,
                .gapMs = &link->stats.captureGapMs,
                .endedMs = link->stats.captureGapMs.load(std::memory_order_relaxed),
                .watch = {}};
  SilentSource silent;
  TxRtcp rtcp;
  // However the loop ends, the hint goes back to the floor if TX set it.
  struct EndRtcp {
    LinkState* link;
    TxRtcp* rtcp;
    ~EndRtcp() { TxRtcpEnd(link, rtcp); }
  } endRtcp{link, &rtcp};
  while (!tx.run.stop.load(std::memory_order_relaxed)) {
    // Between frames: the reports, while RX does not service them.
    TxRtcpStep(link, &rtcp, link->clock->NowNs());
    MuteDeviceNotes(gap.watch.state != DeviceState::kOpen);
    switch (NextDeviceAction(gap.watch, link->clock->NowNs())) {
      case DeviceAction::kUse:
        break;
      case DeviceAction::kTryOpen:
        ReopenCapture(link, &gap, &silent);
        continue;
      case DeviceAction::kWait:
        SendSilence(link, &gap, &silent, &ramp, &stream, &target, &sendFailing, pcm.data(), packet);
        continue;
      case DeviceAction::kDropIt:
        tx.capture.reset();
        DeviceLost(&gap, DeviceSilent(), link->clock->NowNs());
        continue;
    }
    const int got = tx.capture->Read(pcm.data(), frame);
    link->stats.captureOverruns.fetch_add(static_cast<uint64_t>(tx.capture->TakeOverruns()),
                                          std::memory_order_relaxed);
    if (got < 0) {
      // The device is closed at once, so that whatever it holds (a sound
      // server's connection) goes; the direction runs on without it.
      tx.capture.reset();
      const int64_t now = link->clock->NowNs();
      DeviceLost(&gap, DeviceFailure(got).c_str(), now);
      silent.dueNs = now;
      continue;
    }
    if (got == 0) continue;
    DeviceWorked(&gap, link->clock->NowNs());
    // Audio the device lost came before this frame: the media time moved on.
    const int64_t lost = tx.capture->TakeLostSamples();
    tx.timestamp += static_cast<uint32_t>(lost);
    EchoCaptureLost(&link->echo, lost);
    // The frame's last sample has just come in.
    EchoCaptured(&link->echo, pcm.data(), frame,
                 link->clock->NowNs() - int64_t{tx.options.frameMs} * 1000000);
    PublishEchoCounters(link->echo, &link->stats);
    const int size = TransmitStep(link, &ramp, &stream, pcm.data(), packet);
    if (size == 0) continue;
    SendPacket(link, &target, stream, packet, size, &sendFailing);
  }
  MuteDeviceNotes(false);
}

}  // namespace

OpusEncoder* CreateVoiceEncoder() {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == nullptr) {
    Log("the Opus encoder cannot be made: %s", opus_strerror(error));
    return nullptr;
  }
  if (!Applied(opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)), "signal") ||
      !Applied(opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5)), "complexity")) {
    opus_encoder_destroy(encoder);
    return nullptr;
  }
  return encoder;
}

bool ApplyTxOptions(OpusEncoder* encoder, const TxOptions& options) {
  return Applied(opus_encoder_ctl(encoder, OPUS_SET_BITRATE(options.bitrateKbps * 1000)),
                 "bitrate") &&
         Applied(opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1)), "in-band FEC") &&
         Applied(opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(options.lossPercent)),
                 "expected loss");
}

void PublishEchoCounters(const EchoPathState& echo, LinkStats* stats) {
  if (echo.canceller == nullptr) return;
  const EchoCounters& counters = EchoCountersOf(echo.canceller);
  stats->echoDropped.store(counters.referenceDropped.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
  stats->echoBlocks.store(counters.blocksCancelled.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
  stats->echoDelayMs.store(counters.delayMs.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
}

bool FollowFecHint(LinkState* link) {
  TxState& tx = link->tx;
  const int wanted =
      std::clamp(link->fecHint.wantedPct.load(std::memory_order_relaxed), tx.options.lossPercent,
                 std::max(tx.options.lossPercent, kFecHintMaxPct));
  if (wanted == tx.appliedLossPct) return true;
  // Marked applied either way: a refusal is logged once, not every frame.
  tx.appliedLossPct = wanted;
  if (!Applied(opus_encoder_ctl(tx.encoder.get(), OPUS_SET_PACKET_LOSS_PERC(wanted)),
               "expected loss")) {
    return false;
  }
  link->stats.fecHintPct.store(wanted, std::memory_order_relaxed);
  return true;
}

int TransmitStep(LinkState* link, GainRamp* ramp, TxStream* stream, int16_t* pcm, uint8_t* packet) {
  TxState& tx = link->tx;
  const int frame = FrameSamples(tx.options.frameMs);
  FollowFecHint(link);
  ApplyGain(ramp, link->microphoneVolume, pcm, frame);
  // With the key, room is left for SRTP's trailer within the datagram.
  const bool keyed = Keyed(link->srtp);
  const int room = kMaxDatagram - kRtpHeaderSize - (keyed ? kSrtpTrailerRoom : 0);
  const opus_int32 size = opus_encode(tx.encoder.get(), pcm, frame, packet + kRtpHeaderSize, room);
  const uint32_t timestamp = tx.timestamp;
  tx.timestamp += static_cast<uint32_t>(frame);
  if (size <= 0) return 0;
  WriteRtpHeader(packet, stream->marker, kOpusPayloadType, tx.sequence, timestamp, tx.ssrc);
  ++tx.sequence;
  stream->timestamp = timestamp;
  stream->payloadSize = size;
  stream->marker = false;
  if (keyed) return SrtpProtect(&link->srtp, packet, kRtpHeaderSize + size);
  return kRtpHeaderSize + size;
}

namespace {

DirectionRun* TxRun(LinkState* link) {
  return &link->tx.run;
}

HRESULT PrepareTransmit(LinkState* link, int32_t device) {
  TxState& tx = link->tx;
  {
    std::lock_guard<std::mutex> hold(link->target.mutex);
    if (!link->target.valid) {
      Log("TX cannot start: no target (%s)",
          link->targetProblem.empty() ? "none was set" : link->targetProblem.c_str());
      return kNoTarget;
    }
  }
  tx.options = link->txOptions;
  const int frame = FrameSamples(tx.options.frameMs);
  const std::string name = CaptureName(device);
  if (tx.capture != nullptr && name != tx.captureName) tx.capture.reset();
  if (tx.capture == nullptr) {
    tx.capture.reset(OpenCapture(name, frame, link->clock));
    if (tx.capture == nullptr) {
      LogDeviceUnavailable("TX", "capture", device, name);
      return kDeviceUnavailable;
    }
    tx.captureName = name;
  } else {
    tx.capture->Resume();
  }
  link->stats.captureStartNs = tx.capture->StartNs();
  HRESULT result = EnsureSocket(link, "TX");
  if (SUCCEEDED(result)) {
    std::lock_guard<std::mutex> hold(link->target.mutex);
    if (!SocketReaches(link->socket, link->target.address)) {
      Log("TX cannot start: the target is an %s address and the socket on UDP port %u sends "
          "only to %s",
          FamilyOf(link->target.address) == IpFamily::kIpv6 ? "IPv6" : "IPv4",
          static_cast<unsigned>(link->socket.port),
          link->socket.family == IpFamily::kIpv4 ? "IPv4" : "IPv6");
      result = kFamilyUnsupported;
    }
  }
  if (SUCCEEDED(result) && !ApplyTxOptions(tx.encoder.get(), tx.options)) {
    Log("TX cannot start: the encoder refuses the options");
    result = E_FAIL;
  }
  if (SUCCEEDED(result)) {
    // The floor for the RX network thread's rule; the first frame moves the
    // encoder to what the reports call for.
    link->fecHint.floorPct.store(tx.options.lossPercent, std::memory_order_relaxed);
    tx.appliedLossPct = tx.options.lossPercent;
    link->stats.fecHintPct.store(tx.options.lossPercent, std::memory_order_relaxed);
  }
  if (FAILED(result)) {
    tx.capture->Pause();
    return result;
  }
  // The RTP clock keeps running while stopped, as the peer's playout does.
  if (tx.stoppedNs != 0) {
    tx.timestamp += RtpTicks(link->clock->NowNs() - tx.stoppedNs, kSampleRate);
  }
  return S_OK;
}

// The device may be lost at a stop (the thread was reopening it): the next
// start opens it anew.
void PauseCapture(LinkState* link) {
  if (link->tx.capture != nullptr) link->tx.capture->Pause();
}

// A failed device is done for; the next start opens it anew.
void ReleaseCapture(LinkState* link) {
  link->tx.capture.reset();
}

void TransmitStarted(LinkState* link) {
  const TxOptions& options = link->tx.options;
  WriteLinkSdp(link, options.frameMs);
  Log("TX started: %d ms frames, %d kbps, FEC for %d%% loss", options.frameMs, options.bitrateKbps,
      options.lossPercent);
}

// The stream has ended for now: the peer hears so at once (RTCP BYE)
// instead of waiting out its relock time. A later start goes on with the
// same SSRC, which the peer takes as a new stream.
void TransmitStopped(LinkState* link) {
  link->tx.stoppedNs = link->clock->NowNs();
  SocketResult refusal;
  switch (RtcpSendBye(link, &refusal)) {
    case ByeSent::kSent:
      Log("TX stopped; BYE sent");
      return;
    case ByeSent::kOff:
      Log("TX stopped; no BYE: RTCP is off");
      return;
    case ByeSent::kNoDestination:
      Log("TX stopped; no BYE: the target has no RTCP port");
      return;
    case ByeSent::kNotBuilt:
      Log("TX stopped; no BYE: it could not be built or sealed");
      return;
    case ByeSent::kRefused:
      Log("TX stopped; the BYE was not sent: %s", SocketErrorText(refusal).c_str());
      return;
  }
}

constexpr DirectionOps kTransmit = {
    .name = "TX",
    .run = TxRun,
    .prepare = PrepareTransmit,
    .pauseDevice = PauseCapture,
    .releaseDevice = ReleaseCapture,
    .started = TransmitStarted,
    .stopped = TransmitStopped,
    .failing = TransmitFailing,
    .bodies = {TransmitLoop, nullptr},
    .threadCount = 1,
};

}  // namespace

HRESULT StartTransmit(LinkState* link, int32_t device) {
  return StartDirection(link, kTransmit, device);
}

HRESULT StopTransmit(LinkState* link) {
  return StopDirection(link, kTransmit);
}

}  // namespace audiolink
