// TX: capture a frame, scale it by the microphone volume, encode, send.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "clock.h"
#include "hresults.h"
#include "link_state.h"
#include "log.h"

namespace audiolink {
namespace {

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
  while (!tx.stop.load(std::memory_order_relaxed)) {
    const int got = tx.capture->Read(pcm.data(), frame);
    if (got < 0) {
      Log("capture failed; TX sends nothing until restarted");
      tx.stoppedNs = link->clock->NowNs();  // the RTP clock runs on from here
      tx.state = Direction::kFailed;
      return;
    }
    if (got == 0) continue;
    // Audio the device lost came before this frame: the media time moved on.
    tx.timestamp += static_cast<uint32_t>(tx.capture->TakeLostSamples());
    // The frame's last sample has just come in.
    EchoCaptured(&link->echo, pcm.data(), frame,
                 link->clock->NowNs() - int64_t{tx.options.frameMs} * 1000000);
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

// A failed device is done for; the next start opens it anew.
void EndFailedTransmit(LinkState* link) {
  TxState& tx = link->tx;
  if (tx.thread.joinable()) tx.thread.join();
  tx.state = Direction::kStopped;
  delete tx.capture;
  tx.capture = nullptr;
}

}  // namespace

OpusEncoder* CreateVoiceEncoder() {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == nullptr) return nullptr;
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
  return encoder;
}

void ApplyTxOptions(OpusEncoder* encoder, const TxOptions& options) {
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(options.bitrateKbps * 1000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(options.lossPercent));
}

int TransmitStep(LinkState* link, GainRamp* ramp, TxStream* stream, int16_t* pcm, uint8_t* packet) {
  TxState& tx = link->tx;
  const int frame = FrameSamples(tx.options.frameMs);
  ApplyGain(ramp, link->microphoneVolume, pcm, frame);
  // With the key, room is left for SRTP's trailer within the datagram.
  const bool keyed = Keyed(link->srtp);
  const int room = kMaxDatagram - kRtpHeaderSize - (keyed ? kSrtpTrailerRoom : 0);
  const opus_int32 size = opus_encode(tx.encoder, pcm, frame, packet + kRtpHeaderSize, room);
  const uint32_t timestamp = tx.timestamp;
  tx.timestamp += static_cast<uint32_t>(frame);
  if (size <= 0) return 0;
  WriteRtpHeader(packet, stream->marker, kOpusPayloadType, tx.sequence, timestamp, tx.ssrc);
  ++tx.sequence;
  stream->marker = false;
  if (keyed) return SrtpProtect(&link->srtp, packet, kRtpHeaderSize + size);
  return kRtpHeaderSize + size;
}

HRESULT StartTransmit(LinkState* link, int32_t device) {
  if (!link->open) return kNotOpen;
  if (device < -1) return E_INVALIDARG;
  TxState& tx = link->tx;
  if (tx.state == Direction::kRunning) return S_FALSE;
  if (tx.state == Direction::kFailed) EndFailedTransmit(link);
  {
    std::lock_guard<std::mutex> hold(link->target.mutex);
    if (!link->target.valid) return kNoTarget;
  }
  tx.options = link->txOptions;
  const int frame = FrameSamples(tx.options.frameMs);
  const std::string name = CaptureName(device);
  if (tx.capture != nullptr && name != tx.captureName) {
    delete tx.capture;
    tx.capture = nullptr;
  }
  if (tx.capture == nullptr) {
    tx.capture = OpenCapture(name, frame, link->clock);
    if (tx.capture == nullptr) return kDeviceUnavailable;
    tx.captureName = name;
  } else {
    tx.capture->Resume();
  }
  link->stats.captureStartNs = tx.capture->StartNs();
  HRESULT socket = EnsureSocket(link);
  if (SUCCEEDED(socket)) {
    std::lock_guard<std::mutex> hold(link->target.mutex);
    if (!SocketReaches(link->socket, link->target.address)) {
      Log("TX cannot start: the socket cannot send to the target's address family");
      socket = kFamilyUnsupported;
    }
  }
  if (FAILED(socket)) {
    tx.capture->Pause();
    return socket;
  }
  ApplyTxOptions(tx.encoder, tx.options);
  // The RTP clock keeps running while stopped, as the peer's playout does.
  if (tx.stoppedNs != 0) {
    tx.timestamp += RtpTicks(link->clock->NowNs() - tx.stoppedNs, kSampleRate);
  }
  tx.stop = false;
  try {
    tx.thread = std::thread(TransmitLoop, link);
  } catch (const std::system_error&) {
    tx.capture->Pause();
    return E_OUTOFMEMORY;
  }
  tx.state = Direction::kRunning;
  WriteLinkSdp(link, tx.options.frameMs);
  Log("TX started: %d ms frames, %d kbps, FEC for %d%% loss", tx.options.frameMs,
      tx.options.bitrateKbps, tx.options.lossPercent);
  return S_OK;
}

HRESULT StopTransmit(LinkState* link) {
  TxState& tx = link->tx;
  if (tx.state == Direction::kFailed) {
    EndFailedTransmit(link);
    return S_FALSE;
  }
  if (tx.state == Direction::kStopped) return link->open ? S_FALSE : kNotOpen;
  tx.stop = true;
  tx.thread.join();
  if (tx.state == Direction::kFailed) {  // it failed meanwhile
    EndFailedTransmit(link);
    return S_FALSE;
  }
  tx.state = Direction::kStopped;
  tx.stoppedNs = link->clock->NowNs();
  tx.capture->Pause();
  Log("TX stopped");
  return S_OK;
}

}  // namespace audiolink
