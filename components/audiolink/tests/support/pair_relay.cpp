#include "pair_relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "link_process.h"

namespace {

int BindLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Two sockets on consecutive ports; the first's port, or 0.
int BindPair(int fds[2]) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fds[0] = BindLoopback(0);
    if (fds[0] < 0) return 0;
    const int port = PortOf(fds[0]);
    fds[1] = port < 65535 ? BindLoopback(port + 1) : -1;
    if (fds[1] >= 0) return port;
    close(fds[0]);
    fds[0] = -1;
  }
  return 0;
}

struct Pending {
  int64_t dueNs;
  int fd;
  int port;
  std::vector<uint8_t> bytes;
};

void SendFrom(int fd, int port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void RelayLoop(PairRelay* relay) {
  std::mt19937 random(relay->faults.seed);
  std::uniform_real_distribution<double> chance(0, 1);
  std::vector<Pending> pending;
  double lossOwed = 0;  // evenLoss: the fraction of a datagram due to be dropped
  const int64_t delayNs = int64_t{relay->faults.delayMs} * 1000000;
  while (!relay->stop.load()) {
    pollfd wait[4] = {{relay->facingA[0], POLLIN, 0},
                      {relay->facingA[1], POLLIN, 0},
                      {relay->facingB[0], POLLIN, 0},
                      {relay->facingB[1], POLLIN, 0}};
    poll(wait, 4, 1);
    uint8_t buffer[2048];
    for (int k = 0; k < 4; ++k) {
      const bool fromA = k < 2;
      const int kind = k % 2;  // 0 RTP, 1 RTCP
      const int in = fromA ? relay->facingA[kind] : relay->facingB[kind];
      const int out = fromA ? relay->facingB[kind] : relay->facingA[kind];
      const int port = (fromA ? relay->bPort : relay->aPort) + kind;
      ssize_t size;
      for (int n = 0; n < 256 && (size = recv(in, buffer, sizeof buffer, 0)) >= 0; ++n) {
        if (fromA && kind == 0) {
          ++relay->counts.rtpFromA;
          relay->rtpOctetsFromA.fetch_add(size);
          if (relay->lossOn.load()) {
            bool drop;
            if (relay->faults.evenLoss) {
              lossOwed += relay->faults.rtpLossAtoB;
              drop = lossOwed >= 1;
              if (drop) lossOwed -= 1;
            } else {
              drop = chance(random) < relay->faults.rtpLossAtoB;
            }
            if (drop) {
              ++relay->counts.rtpDroppedAtoB;
              continue;
            }
          }
        }
        if (kind == 1) ++(fromA ? relay->counts.rtcpFromA : relay->counts.rtcpFromB);
        pending.push_back({NowNs() + delayNs, out, port, {buffer, buffer + size}});
      }
    }
    const int64_t now = NowNs();
    // Every datagram has the same delay: they are due in the order they came.
    size_t sent = 0;
    while (sent < pending.size() && pending[sent].dueNs <= now) {
      SendFrom(pending[sent].fd, pending[sent].port, pending[sent].bytes);
      ++sent;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(sent));
  }
}

}  // namespace

bool StartPairRelay(PairRelay* relay, int aPort, int bPort, const PairRelayFaults& faults) {
  relay->faults = faults;
  relay->aPort = aPort;
  relay->bPort = bPort;
  relay->portFacingA = BindPair(relay->facingA);
  relay->portFacingB = BindPair(relay->facingB);
  if (relay->portFacingA == 0 || relay->portFacingB == 0) return false;
  relay->stop = false;
  relay->thread = std::thread(RelayLoop, relay);
  return true;
}

void StopPairRelay(PairRelay* relay) {
  relay->stop = true;
  if (relay->thread.joinable()) relay->thread.join();
  for (int* fd : {&relay->facingA[0], &relay->facingA[1], &relay->facingB[0], &relay->facingB[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

int FreePortPair() {
  int fds[2];
  const int port = BindPair(fds);
  if (port != 0) {
    close(fds[0]);
    close(fds[1]);
  }
  return port;
}
