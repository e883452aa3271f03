// RTCP while TX runs alone (a pager, or StartTX without StartRX): the TX
// thread sends the reports due and reads the receivers' reports between
// frames, so that an end that only sends still learns how its stream
// arrives (the stats' peer_* and rtt_ms, the FEC hint).
//
// Lifecycle: TxRtcp lives on the TX thread's stack. Each frame, TxRtcpStep
// looks (under LinkState::rtcpServe) at who services RTCP: while the RX
// network thread does, it does nothing; once RX has handed back (or never
// took over), it starts its RtcpLink afresh and services it from then on.
// TxRtcpEnd, as the thread ends, puts the hint back to the floor when it
// was the one servicing (nobody reads reports until the next start).
//
// Threads: the TX thread alone. A step holds rtcpServe for at most
// kTxRtcpBatch reads of datagrams waiting on the RTCP socket (none waits:
// the socket is non-blocking), one report sent and the hint's step; the RX
// network thread waits for it only at its start and end, the caller's
// thread never.
//
// Reports multiplexed on the RTP port are not read while TX runs alone
// (the RTP socket is RX's; what waits there is drained at the next
// StartRX): a peer that multiplexes is heard once RX runs.
#pragma once

#include "link_state.h"
#include "rtcp_link.h"

namespace audiolink {

// Datagrams read from the RTCP socket at most per step (a frame): a flood
// costs TX no more than this, the rest waits or is dropped by the kernel.
constexpr int kTxRtcpBatch = 32;

// A datagram the kernel stamped arrivalRealNs (CLOCK_REALTIME; 0: none),
// read at now (the link's clock) when the wall clock says wallNowNs: when it
// came on the link's clock. A stamp ahead of the wall clock or more than
// kMostWaitedNs old (the wall clock stepped) is not believed: now. Pure.
constexpr int64_t kMostWaitedNs = 1000000000;
int64_t ArrivedAt(int64_t now, int64_t wallNowNs, int64_t arrivalRealNs);

struct TxRtcp {
  bool serving = false;
  RtcpLink rtcp;
};

// TX thread, once per frame sent (or due, without a device); now from the
// link's clock.
void TxRtcpStep(LinkState* link, TxRtcp* state, int64_t now);

// TX thread, as it ends.
void TxRtcpEnd(LinkState* link, TxRtcp* state);

}  // namespace audiolink
