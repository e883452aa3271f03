// RTCP serviced by the TX thread while RX does not run.
#include "tx_rtcp.h"

#include <mutex>

#include "platform/system_time.h"

namespace audiolink {

int64_t ArrivedAt(int64_t now, int64_t wallNowNs, int64_t arrivalRealNs) {
  if (arrivalRealNs <= 0) return now;
  const int64_t waited = wallNowNs - arrivalRealNs;
  if (waited < 0 || waited > kMostWaitedNs) return now;
  return now - waited;
}

void TxRtcpStep(LinkState* link, TxRtcp* state, int64_t now) {
  std::lock_guard<std::mutex> hold(link->rtcpServe);
  if (link->rtcpServer != RtcpServer::kTxThread) {
    state->serving = false;
    return;
  }
  if (!state->serving) {
    state->serving = true;
    RtcpLinkStart(*link, &state->rtcp, now);
    // The hint starts afresh with this thread's reading; the receivers
    // heard carry over.
    link->fecHint.wantedPct.store(0, std::memory_order_relaxed);
    link->stats.reporters.store(state->rtcp.reporters.count, std::memory_order_relaxed);
  }
  RtcpLink& rtcp = state->rtcp;
  if (!rtcp.enabled) return;
  uint8_t buffer[kMaxDatagram + 1];
  for (int i = 0; i < kTxRtcpBatch; ++i) {
    RtcpArrival arrival;
    int64_t arrivalRealNs = 0;
    const long size = ReceiveStampedDatagram(link->rtcpSocket, buffer, sizeof buffer, &arrival.from,
                                             &arrival.to, &arrivalRealNs);
    if (size < 0) break;
    // Read up to a frame after it came: its round trip counts from then.
    RtcpTakeAt(link, &rtcp, buffer, size, arrival, ArrivedAt(now, SystemWallNs(), arrivalRealNs));
  }
  RefreshTarget(&link->target, &rtcp.target);
  RtcpSendDue(link, &rtcp, rtcp.target.valid ? &Destination(rtcp.target) : nullptr, 0, now);
  RtcpStepFecHint(link, &rtcp, now);
}

void TxRtcpEnd(LinkState* link, TxRtcp* state) {
  std::lock_guard<std::mutex> hold(link->rtcpServe);
  if (state->serving && link->rtcpServer == RtcpServer::kTxThread) {
    link->fecHint.wantedPct.store(0, std::memory_order_relaxed);
  }
  state->serving = false;
}

}  // namespace audiolink
