// RTCP serviced by the TX thread while RX does not run.
#include "tx_rtcp.h"

#include <mutex>

namespace audiolink {

void TxRtcpStep(LinkState* link, TxRtcp* state, int64_t now) {
  std::lock_guard<std::mutex> hold(link->rtcpServe);
  if (link->rtcpServer != RtcpServer::kTxThread) {
    state->serving = false;
    return;
  }
  if (!state->serving) {
    state->serving = true;
    RtcpLinkStart(*link, &state->rtcp, now);
    // The hint and the receivers start afresh with this thread's reading.
    link->fecHint.wantedPct.store(0, std::memory_order_relaxed);
    link->stats.reporters.store(0, std::memory_order_relaxed);
  }
  RtcpLink& rtcp = state->rtcp;
  if (!rtcp.enabled) return;
  uint8_t buffer[kMaxDatagram + 1];
  for (int i = 0; i < kTxRtcpBatch; ++i) {
    RtcpArrival arrival;
    const long size =
        ReceiveDatagram(link->rtcpSocket, buffer, sizeof buffer, &arrival.from, &arrival.to);
    if (size < 0) break;
    RtcpTakeAt(link, &rtcp, buffer, size, arrival, now);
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
