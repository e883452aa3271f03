#include "link_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "security/sdp.h"

namespace audiolink {

void RefreshTarget(SharedTarget* shared, TargetView* view) {
  const uint32_t generation = shared->generation.load(std::memory_order_acquire);
  if (generation == view->generation) return;
  std::lock_guard<std::mutex> hold(shared->mutex);
  view->generation = shared->generation.load(std::memory_order_relaxed);
  view->valid = shared->valid;
  view->address = shared->address;
  view->latched = shared->latched;
  view->peer = shared->peer;
}

void FollowPeer(SharedTarget* shared, const Address& from) {
  std::lock_guard<std::mutex> hold(shared->mutex);
  if (shared->latched && SameAddress(shared->peer, from, true)) return;
  shared->peer = from;
  shared->latched = true;
  shared->generation.fetch_add(1, std::memory_order_release);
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

HRESULT EnsureSocket(LinkState* link) {
  if (link->socket.fd >= 0) {
    if (link->socket.port == link->localPort || link->tx.state != Direction::kStopped ||
        link->rx.state != Direction::kStopped)
      return S_OK;
    CloseUdpSocket(&link->socket);
  }
  return OpenUdpSocket(link->localPort, &link->socket);
}

}  // namespace audiolink
