// TX: capture a frame, scale it by the microphone volume, encode, send.
#include "tx_path.h"

#include <opus/opus.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "hresults.h"
#include "log.h"
#include "net/rtp.h"
#include "voice/gain.h"

namespace audiolink {
namespace {

// An encoder setting's result; false (logged) when refused.
bool Applied(int result, const char* setting) {
  if (result == OPUS_OK) return true;
  Log("the Opus encoder refuses its %s setting: %s", setting, opus_strerror(result));
  return false;
}

// The RTP clock runs on from the moment TX fails.
void TransmitFailing(LinkState* link) {
  link->tx.stoppedNs = link->clock->NowNs();
}

void TransmitLoop(LinkState* link) {
  // Named, so that a look at the threads (and the benchmark) can tell them.
  pthread_setname_np(pthread_self(), "audiolink-tx");
  TxState& tx = link->tx;
  const int frame = FrameSamples(tx.options.frameMs);
  std::vector<int16_t> pcm(static_cast<size_t>(frame));
  uint8_t packet[kMaxDatagram];
  GainRamp ramp;
  TargetView target;
  TxStream stream;
  bool sendFailing = false;
  while (!tx.run.stop.load(std::memory_order_relaxed)) {
    const int got = tx.capture->Read(pcm.data(), frame);
    link->stats.captureOverruns.fetch_add(static_cast<uint64_t>(tx.capture->TakeOverruns()),
                                          std::memory_order_relaxed);
    if (got < 0) {
      Log("capture failed; TX sends nothing until restarted");
      TransmitFailing(link);
      FailDirection(&tx.run);
      return;
    }
    if (got == 0) continue;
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
    RefreshTarget(&link->target, &target);
    if (target.valid) {
      if (SendDatagram(link->socket, Destination(target), packet, size)) {
        link->stats.sent.fetch_add(1, std::memory_order_relaxed);
        sendFailing = false;
      } else if (!sendFailing) {
        // Once per spell of failures, not per frame.
        Log("TX cannot send to the target: %s", std::strerror(errno));
        sendFailing = true;
      }
    }
  }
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

int TransmitStep(LinkState* link, GainRamp* ramp, TxStream* stream, int16_t* pcm, uint8_t* packet) {
  TxState& tx = link->tx;
  const int frame = FrameSamples(tx.options.frameMs);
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
    if (!link->target.valid) return kNoTarget;
  }
  tx.options = link->txOptions;
  const int frame = FrameSamples(tx.options.frameMs);
  const std::string name = CaptureName(device);
  if (tx.capture != nullptr && name != tx.captureName) tx.capture.reset();
  if (tx.capture == nullptr) {
    tx.capture.reset(OpenCapture(name, frame, link->clock));
    if (tx.capture == nullptr) return kDeviceUnavailable;
    tx.captureName = name;
  } else {
    tx.capture->Resume();
  }
  link->stats.captureStartNs = tx.capture->StartNs();
  HRESULT result = EnsureSocket(link);
  if (SUCCEEDED(result)) {
    std::lock_guard<std::mutex> hold(link->target.mutex);
    if (!SocketReaches(link->socket, link->target.address)) {
      Log("TX cannot start: the socket cannot send to the target's address family");
      result = kFamilyUnsupported;
    }
  }
  if (SUCCEEDED(result) && !ApplyTxOptions(tx.encoder.get(), tx.options)) {
    Log("TX cannot start: the encoder refuses the options");
    result = E_FAIL;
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

void PauseCapture(LinkState* link) {
  link->tx.capture->Pause();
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

void TransmitStopped(LinkState* link) {
  link->tx.stoppedNs = link->clock->NowNs();
  Log("TX stopped");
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
