// Test support: a two-way UDP relay on loopback for RTP and RTCP together,
// between A and B, each listening on a port pair (RTP, RTP + 1). The relay
// has a port pair facing each end: A's target is the pair facing A, B's
// the pair facing B, so each end sees the other's datagrams come from its
// target, RTCP from the port after RTP. Every datagram is delayed by
// delayMs; A's RTP to B is dropped by a seeded draw while lossOn is set
// (it is from the start), or, with evenLoss, at evenly spaced places so that
// every stretch of the stream loses the same fraction.
//
// Start/Stop from the test thread; the counts are final after Stop. The
// relay thread alone uses the sockets and the counts while it runs; the
// test may switch lossOn and read rtpOctetsFromA at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

struct PairRelayFaults {
  double rtpLossAtoB = 0;
  int delayMs = 0;  // each way, on every datagram
  unsigned seed = 1;
  bool evenLoss = false;  // every 1/rtpLossAtoB-th datagram, no draw
};

struct PairRelayCounts {
  int rtpFromA = 0;
  int rtpDroppedAtoB = 0;
  int rtcpFromA = 0;
  int rtcpFromB = 0;
};

struct PairRelay {
  int facingA[2] = {-1, -1};  // A sends here: RTP, RTCP
  int facingB[2] = {-1, -1};  // B sends here
  int portFacingA = 0;        // of facingA[0]; facingA[1] is the next
  int portFacingB = 0;
  int aPort = 0, bPort = 0;  // where A and B listen for RTP
  PairRelayFaults faults;
  PairRelayCounts counts;
  std::atomic<bool> lossOn{true};
  std::atomic<int64_t> rtpOctetsFromA{0};  // A's RTP datagrams, whole, dropped ones too
  std::atomic<bool> stop{false};
  std::thread thread;
};

// Two loopback UDP port pairs bound on consecutive ports; false when none
// could be had.
bool StartPairRelay(PairRelay* relay, int aPort, int bPort, const PairRelayFaults& faults);
void StopPairRelay(PairRelay* relay);

// A loopback port whose next port was free a moment ago too.
int FreePortPair();
