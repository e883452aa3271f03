// RX: a network thread that vets datagrams and queues stream packets, and a
// playout thread that runs the jitter buffer at the playback device's pace,
// resampling what it decodes to the sender's rate.
//
// Lifecycle (direction.h): StartReceive opens the playback device (or
// resumes the one kept since the last stop, when the index names the same
// device) and the socket, empties the queue, sets the jitter buffer and the
// compensator for the options and starts the network thread, then the
// playout thread; StopReceive stops both and pauses the device. A playback
// device that fails for good while RX runs is closed at once; both threads
// run on (the playout a frame each frame time, into nothing) and the
// playout thread reopens the device's name every 0.5 s (device_watch.h,
// device_gap.h). A thread that throws ends RX as failed (both threads);
// the next start or stop closes the device.
//
// Threads: Start/StopReceive on the caller's thread. The network thread
// alone runs TakeDatagram, the playout thread alone PlayoutStep; they meet
// only in the packet queue (packet_queue.h). A test may drive the steps on
// its own clock while no RX thread runs.
//
// Valid inputs: device is -1 (the configured device) or an index >= 0;
// start needs an open link (AcquireLinkParts done).
#pragma once

#include <cstdint>

#include "link_state.h"
#include "net/packet_queue.h"
#include "net/rx_vet.h"
#include "playout/playout.h"
#include "rtcp_link.h"
#include "shared_target.h"

namespace audiolink {

struct GainRamp;

// The network thread's knowledge of the stream (rx_vet.h), and a copy of
// the packet it holds for confirmation, and its RTCP (off unless
// RtcpLinkStart turned it on).
struct StreamLock {
  VetState vet;
  QueuedPacket held{};
  RtcpLink rtcp;
};
// Where a datagram came from and was sent to (`to` of length 0: unknown).
struct Route {
  Address from{};
  Address to{};
};
// Network thread: one datagram of the RTP port that arrived at now by
// `route`. RTCP (RFC 5761: its second octet in 192..223) goes to
// TakeControlDatagram; anything else is vetted, and queued for playout when
// it is one of the stream's. With the key, the datagram is authenticated
// and decrypted in place first.
void TakeDatagram(LinkState* link, StreamLock* lock, uint8_t* data, long size, const Route& route,
                  const TargetView& target, int64_t now);
// Network thread: one control datagram, from the RTCP port or multiplexed
// on the RTP port, arrived at now (rtcp_link.h's RtcpTakeAt); a BYE of the
// locked stream opens the lock at once (rx_vet.h's VetStreamEnded), counted
// in bye.
RtcpTaken TakeControlDatagram(LinkState* link, StreamLock* lock, uint8_t* data, long size,
                              const RtcpArrival& arrival, int64_t now);
// Playout thread: takes what the network thread queued and renders the frame
// that starts to be heard at now into pcm (rx.options.frameMs long), speaker
// volume applied; returns how much of it to play: the frame, or less when
// the playout's ticks may have any length (playout.h).
int PlayoutStep(LinkState* link, GainRamp* ramp, int64_t now, int16_t* pcm);

// The jitter buffer's settings for the receive options (options.h's ranges).
JitterConfig JitterConfigFor(const RxOptions& options);
// The playout's, for frames of frame samples on a device paced so.
PlayoutConfig PlayoutConfigFor(const RxOptions& options, int frame, Pacing pacing);

// Caller's thread. kNotOpen, E_INVALIDARG, S_FALSE while running (as
// StartDirection); kDeviceUnavailable when the device cannot be opened; the
// socket's failure (kPortInUse...); E_FAIL when the decoder cannot be
// reset; E_OUTOFMEMORY; else S_OK.
HRESULT StartReceive(LinkState* link, int32_t device);
// Caller's thread; as StopDirection.
HRESULT StopReceive(LinkState* link);

}  // namespace audiolink
