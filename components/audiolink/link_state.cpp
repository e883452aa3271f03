#include "link_state.h"

#include <opus/opus.h>
#include <string.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hresults.h"
#include "log.h"
#include "net/packet_queue.h"
#include "playout/voice_decoder.h"
#include "rx_path.h"
#include "security/sdp.h"
#include "tx_path.h"

namespace audiolink {
namespace {

// The one place the link's parts of our own are made; null when out of
// memory.
template <typename Part>
LinkPart<Part> MakePart() {
  return LinkPart<Part>(new (std::nothrow) Part());
}

}  // namespace

void LinkPartDeleter::operator()(OpusEncoder* encoder) const noexcept {
  opus_encoder_destroy(encoder);
}
void LinkPartDeleter::operator()(VoiceDecoder* decoder) const noexcept {
  DestroyVoiceDecoder(decoder);
}
void LinkPartDeleter::operator()(PacketQueue* queue) const noexcept {
  delete queue;
}

HRESULT AcquireLinkParts(LinkState* link, const PartsConfig& config) {
  LinkPart<OpusEncoder> encoder(CreateVoiceEncoder());
  LinkPart<VoiceDecoder> decoder(CreateVoiceDecoder(kSampleRate));
  auto queue = MakePart<PacketQueue>();
  PlayoutPtr player(PlayoutCreate(config.playout));
  if (!encoder || !decoder || !queue || !player) {
    Log("the codec or the receive buffers cannot be set up");
    return E_OUTOFMEMORY;
  }
  link->tx.encoder = std::move(encoder);
  link->rx.decoder = std::move(decoder);
  link->rx.queue = std::move(queue);
  link->rx.player = std::move(player);
  return S_OK;
}

void ReleaseLinkParts(LinkState* link) {
  StopTransmit(link);
  StopReceive(link);
  link->tx.capture.reset();
  link->rx.playback.reset();
  CloseUdpSocket(&link->socket);
  link->tx.encoder.reset();
  link->rx.decoder.reset();
  link->rx.queue.reset();
  link->rx.player.reset();
  CloseSrtp(&link->srtp);
  explicit_bzero(link->keyText.data(), link->keyText.size());
  link->keyText.clear();
}

void WriteLinkSdp(LinkState* link, int frameMs) {
  const char* path = std::getenv("AUDIOLINK_SDP");
  if (path == nullptr || *path == '\0') return;
  SdpStream stream;
  {
    std::lock_guard<std::mutex> hold(link->target.mutex);
    if (!link->target.valid) return;
    stream.destination = link->target.latched ? link->target.peer : link->target.address;
  }
  stream.frameMs = frameMs;
  stream.ssrc = link->tx.ssrc;
  stream.keyText = link->keyText;
  if (!WriteSdpFile(path, FormatSdp(stream))) {
    Log("SDP file '%s' cannot be written: %s", path, std::strerror(errno));
  }
}

HRESULT EnsureSocket(LinkState* link, const char* who) {
  if (link->socket.fd >= 0) {
    if (link->socket.port == link->localPort || link->tx.run.state != Direction::kStopped ||
        link->rx.run.state != Direction::kStopped)
      return S_OK;
    CloseUdpSocket(&link->socket);
  }
  const HRESULT opened = OpenUdpSocket(link->localPort, &link->socket);
  if (opened == kPortInUse) {
    Log("%s cannot start: UDP port %u is taken by another socket", who,
        static_cast<unsigned>(link->localPort));
  } else if (FAILED(opened)) {
    Log("%s cannot start: no UDP socket can be opened on port %u", who,
        static_cast<unsigned>(link->localPort));
  }
  return opened;
}

}  // namespace audiolink
