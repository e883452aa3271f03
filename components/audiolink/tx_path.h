// TX: capture a frame, scale it by the microphone volume, encode, send.
//
// Lifecycle (direction.h): StartTransmit opens the capture device (or
// resumes the one kept since the last stop, when the index names the same
// device), checks the socket reaches the target, applies the options and
// starts the TX thread; StopTransmit stops it and pauses the device. A
// capture that fails for good while TX runs is closed at once; TX runs on,
// sending silence a frame each frame time (the RTP clock moving on as a
// live source's), and the TX thread reopens the device's name every 0.5 s
// (device_watch.h, device_gap.h). A TX thread that throws ends TX as
// failed; the next start or stop closes the device.
//
// Threads: Start/StopTransmit on the caller's thread; the TX thread runs
// TransmitStep once per captured frame. Nothing else runs the step but a
// test driving it on its own clock (with no TX thread running).
//
// Valid inputs: device is -1 (the configured device) or an index >= 0;
// start needs an open link (AcquireLinkParts done) and a target.
#pragma once

#include <cstdint>

#include "link_state.h"

struct OpusEncoder;

namespace audiolink {

struct GainRamp;

// The TX thread's knowledge of the talkspurt.
struct TxStream {
  bool marker = true;  // the first packet of a talkspurt
  // The last packet TransmitStep made, for the sender reports.
  uint32_t timestamp = 0;
  int payloadSize = 0;
};

// TX thread: the captured frame pcm (tx.options.frameMs long; volume
// applied in place) as an RTP packet (SRTP with the key; packet has room for
// kMaxDatagram bytes); its size, or 0 when the encoder gave nothing. Moves
// the sequence number and timestamp on.
int TransmitStep(LinkState* link, GainRamp* ramp, TxStream* stream, int16_t* pcm, uint8_t* packet);

// TX thread, after each captured frame: the echo canceller's counters into
// the stats line (nothing while it is off).
void PublishEchoCounters(const EchoPathState& echo, LinkStats* stats);

// The voice encoder the link uses (48 kHz mono, voice, complexity 5), the
// caller owning it; null (logged) when out of memory or when it refuses a
// setting.
OpusEncoder* CreateVoiceEncoder();
// The transmit options (bitrate, in-band FEC for the expected loss); false
// (logged) when the encoder refuses one.
bool ApplyTxOptions(OpusEncoder* encoder, const TxOptions& options);

// TX thread, before each frame: the expected loss the RX network thread
// asks for (link_state.h FecHintShare), never under the options' floor nor
// over kFecHintMaxPct, into the encoder when it changed, and into the stats.
// False (logged) when the encoder refuses it; the encoder keeps what it had.
bool FollowFecHint(LinkState* link);

// Caller's thread. kNotOpen, E_INVALIDARG, S_FALSE while running (as
// StartDirection); kNoTarget without a target; kDeviceUnavailable when the
// device cannot be opened; kFamilyUnsupported when the socket cannot send
// to the target; E_FAIL when the encoder refuses the options; the socket's
// failure (kPortInUse...); E_OUTOFMEMORY; else S_OK.
HRESULT StartTransmit(LinkState* link, int32_t device);
// Caller's thread; as StopDirection.
HRESULT StopTransmit(LinkState* link);

}  // namespace audiolink
