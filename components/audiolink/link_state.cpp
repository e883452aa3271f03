#include "link_state.h"

#include <opus/opus.h>

#include <cstdlib>
#include <new>

#include "hresults.h"
#include "log.h"
#include "net/group.h"
#include "net/packet_queue.h"
#include "platform/error_text.h"
#include "platform/wipe.h"
#include "playout/voice_decoder.h"
#include "rtcp_link.h"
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
  CloseUdpSocket(&link->rtcpSocket);
  {
    std::lock_guard<std::mutex> hold(link->rtcpRouteMutex);
    link->rtcpRoute = RtcpRoute{};
    link->rtcpReporters = ReporterTable{};
  }
  link->tx.encoder.reset();
  link->rx.decoder.reset();
  link->rx.queue.reset();
  link->rx.player.reset();
  CloseSrtp(&link->srtp);
  WipeBytes(link->keyText.data(), link->keyText.size());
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
  const ReplaceResult written = WriteSdpFile(path, FormatSdp(stream));
  if (!written.ok()) {
    Log("SDP file '%s' cannot be written: %s", path, SystemErrorText(written.code).c_str());
  }
}

namespace {

// The target, when it is a group.
bool TargetGroup(LinkState* link, Address* group) {
  std::lock_guard<std::mutex> hold(link->target.mutex);
  if (!link->target.valid || !IsGroup(link->target.address)) return false;
  *group = link->target.address;
  return true;
}

}  // namespace

namespace {

void FollowGroupOn(LinkState* link, UdpSocket* socketOf, bool wanted, const Address& group) {
  UdpSocket& socket = *socketOf;
  if (!IsOpen(socket)) return;
  const unsigned port = socket.port;
  if (socket.membership == Membership::kJoined) {
    if (wanted && SameAddress(socket.group, group, false)) return;
    const SocketResult left = LeaveGroup(socket.handle, socket.group, socket.groupInterface);
    if (!left.ok()) {
      Log("group %s cannot be left on UDP port %u: %s", HostText(socket.group).c_str(), port,
          SocketErrorText(left).c_str());
    }
    socket.membership = Membership::kNone;
  }
  if (!wanted) return;
  const unsigned index = MulticastInterfaceIndex(link->socketSettings);
  const SocketResult joined = JoinGroup(socket.handle, group, index);
  if (!joined.ok()) {
    Log("group %s cannot be joined on UDP port %u: %s; RX hears nothing of it there",
        HostText(group).c_str(), port, SocketErrorText(joined).c_str());
    return;
  }
  socket.membership = Membership::kJoined;
  socket.group = group;
  socket.groupInterface = index;
  Log("joined group %s on UDP port %u, on %s%s", HostText(group).c_str(), port,
      index != 0 ? "interface " : "the system's interface",
      index != 0 ? link->socketSettings.multicastInterface.c_str() : "");
}

// The RTCP socket beside a newly opened RTP socket, or none (logged).
void OpenRtcpSocket(LinkState* link) {
  const UdpSocket& rtp = link->socket;
  const uint16_t port = RtcpPortFor(rtp.port);
  if (port == 0) {
    Log("RTCP is off: UDP port %u has no next port", static_cast<unsigned>(rtp.port));
    return;
  }
  const HRESULT opened = OpenUdpSocket(port, rtp.sharing, &link->rtcpSocket);
  if (FAILED(opened)) {
    Log("RTCP is off: UDP port %u %s", static_cast<unsigned>(port),
        opened == kPortInUse ? "is taken by another socket" : "cannot be opened");
    return;
  }
  if (link->rtcpSocket.family != rtp.family || link->rtcpSocket.mapsIpv4 != rtp.mapsIpv4) {
    Log("RTCP is off: UDP port %u opens for another address family than port %u",
        static_cast<unsigned>(port), static_cast<unsigned>(rtp.port));
    CloseUdpSocket(&link->rtcpSocket);
    return;
  }
  ApplySocketSettings(link->rtcpSocket, link->socketSettings,
                      MulticastInterfaceIndex(link->socketSettings));
  // The TX thread reads reports between frames: the stamps keep its round
  // trips from counting the wait.
  const SocketResult stamped = StampArrivals(link->rtcpSocket);
  if (!stamped.ok()) {
    Log("RTCP arrivals on UDP port %u are not stamped (%s): rtt_ms may read up to a frame high "
        "while TX runs alone",
        static_cast<unsigned>(port), SocketErrorText(stamped).c_str());
  }
}

}  // namespace

void FollowTargetGroup(LinkState* link) {
  Address group{};
  const bool wanted = TargetGroup(link, &group);
  FollowGroupOn(link, &link->socket, wanted, group);
  FollowGroupOn(link, &link->rtcpSocket, wanted, group);
}

HRESULT EnsureSocket(LinkState* link, const char* who) {
  Address group{};
  const PortSharing sharing =
      TargetGroup(link, &group) ? PortSharing::kShared : PortSharing::kExclusive;
  if (IsOpen(link->socket)) {
    if ((link->socket.port == link->localPort && link->socket.sharing == sharing) ||
        link->tx.run.state != Direction::kStopped || link->rx.run.state != Direction::kStopped)
      return S_OK;
    CloseUdpSocket(&link->socket);
    CloseUdpSocket(&link->rtcpSocket);
  }
  const HRESULT opened = OpenUdpSocket(link->localPort, sharing, &link->socket);
  if (opened == kPortInUse) {
    Log("%s cannot start: UDP port %u is taken by another socket", who,
        static_cast<unsigned>(link->localPort));
  } else if (FAILED(opened)) {
    Log("%s cannot start: no UDP socket can be opened on port %u", who,
        static_cast<unsigned>(link->localPort));
  }
  if (FAILED(opened)) return opened;
  ApplySocketSettings(link->socket, link->socketSettings,
                      MulticastInterfaceIndex(link->socketSettings));
  OpenRtcpSocket(link);
  FollowTargetGroup(link);
  return opened;
}

}  // namespace audiolink
