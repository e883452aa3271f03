// Everything one AudioLink object holds, and who may touch what.
//
// Lifecycle: a LinkState starts empty. AcquireLinkParts gives it the codec
// state and the receive path's buffers (Open, and the tests that run the
// paths on their own); the starts open the devices and the socket as they
// need them (tx_path.h, rx_path.h); ReleaseLinkParts stops both directions
// and lets all of it go (Close). Destroying a LinkState releases what it
// still owns, but its directions must be stopped by then.
//
// Ownership: the state owns its parts through std::unique_ptr (C handles
// with their deleters); no one else creates or frees them.
//
// Threads: the caller's thread (the apartment's) alone runs the interface
// methods and owns the plain fields. While a direction runs, its threads
// read what that direction needs (devices, codec, socket, options copied at
// start) and nobody else touches those; what the caller may change
// meanwhile reaches them through atomics: the volumes, and the target
// (shared_target.h). With the SRTP key, the RX network thread publishes
// there too: the peer's address TX follows (latch.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clock.h"
#include "devices/audio_device.h"
#include "direction.h"
#include "net/latch.h"
#include "net/rtcp_route.h"
#include "net/socket_settings.h"
#include "net/udp_socket.h"
#include "options.h"
#include "playout/playout.h"
#include "rtcp_reporters.h"
#include "security/srtp_session.h"
#include "shared_target.h"
#include "stats.h"
#include "voice/echo_path.h"
#include "voice/gain.h"

struct OpusEncoder;

namespace audiolink {

struct PacketQueue;
struct VoiceDecoder;

constexpr uint16_t kDefaultPort = 6666;
// The RTCP CNAME's length, without the terminating null.
constexpr size_t kCnameSize = 16;

// How the link's parts go (link_state.cpp, the one place they are made and
// freed).
struct LinkPartDeleter {
  void operator()(OpusEncoder* encoder) const noexcept;
  void operator()(VoiceDecoder* decoder) const noexcept;
  void operator()(PacketQueue* queue) const noexcept;
};
template <typename Part>
using LinkPart = std::unique_ptr<Part, LinkPartDeleter>;

// What TX has sent, for the sender reports the thread servicing RTCP
// writes (rtcp_link.h): TX alone stores, as each packet goes out.
struct TxReportFigures {
  std::atomic<uint32_t> packets{0};  // RTP packets, modulo 2^32
  std::atomic<uint32_t> octets{0};   // their payload octets, modulo 2^32
  // The RTP timestamp the stream would have at the clock's 0 (the latest
  // packet's, moved back by the clock's time at its capture): a report's
  // timestamp for now is this plus RtpTicks(now).
  std::atomic<uint32_t> timestampAnchor{0};
};

// The encoder's expected-loss hint (fec_hint.h), handed between threads:
// the thread servicing RTCP (rtcp_link.h) stores what the receivers'
// reports call for (0: the floor, as before any report and at each
// handover); the TX thread applies it between frames, never under its
// options' floor. The floor is what the caller's thread set at the last
// StartTX, for the rule.
struct FecHintShare {
  std::atomic<int> wantedPct{0};
  std::atomic<int> floorPct{TxOptions{}.lossPercent};
};

// Which thread services RTCP (rtcp_link.h): the TX thread unless the RX
// network thread has taken over.
enum class RtcpServer { kTxThread, kRxThread };

struct TxState {
  DirectionRun run;
  TxOptions options;  // the copy the thread uses
  // The expected loss the encoder has now (the TX thread's); -1 when not
  // known, so that the next frame sets it.
  int appliedLossPct = -1;
  LinkPart<OpusEncoder> encoder;
  std::unique_ptr<CaptureDevice> capture;
  std::string captureName;
  // RTP stream, the thread's while it runs; they go on across stop/start.
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  int64_t stoppedNs = 0;
  TxReportFigures report;
};

struct RxState {
  DirectionRun run;  // threads: the network thread, then the playout thread
  RxOptions options;
  LinkPart<VoiceDecoder> decoder;
  std::unique_ptr<PlaybackDevice> playback;
  std::string playbackName;
  LinkPart<PacketQueue> queue;
  PlayoutPtr player;  // the playout thread's (playout.h)
};

struct LinkState {
  // Every thread's time; a test may put its own in before Open.
  Clock* clock = SystemClock();
  bool open = false;
  TxOptions txOptions;
  RxOptions rxOptions;
  uint16_t localPort = kDefaultPort;
  SharedTarget target;
  // Why the last SetTarget was refused (empty once one is taken), for the
  // log line of a StartTX that finds no target.
  std::string targetProblem;
  std::atomic<int> speakerVolume{kDefaultVolume};
  std::atomic<int> microphoneVolume{kDefaultVolume};
  UdpSocket socket;
  // RTCP's, on the port after socket's; not open when it could not be bound
  // (the link then runs without RTCP: rtcp_link.h). Opened, closed and
  // joined to groups with socket; the RX network thread reads and sends on
  // it, and the caller's thread sends the BYE when TX stops.
  UdpSocket rtcpSocket;
  // The RTCP CNAME, "linkctl@" and 8 random hex digits, drawn at Open
  // (rtcp_link.h); empty before. Caller's, read by the RX network thread.
  char cname[kCnameSize + 1] = {};
  // Held around every use of SRTCP's outbound context (srtp.controlOut):
  // the thread servicing RTCP seals its reports, the caller's thread the
  // BYE.
  std::mutex srtcpOut;
  // Who services RTCP (rtcp_link.h): set by the RX network thread at its
  // start and end, read by the TX thread each frame, both under rtcpServe.
  std::mutex rtcpServe;
  RtcpServer rtcpServer = RtcpServer::kTxThread;
  // Where reports go, kept by the servicing thread for the next one and
  // for the BYE (caller's thread); only copied under rtcpRouteMutex.
  // Back to the separate port at Close.
  mutable std::mutex rtcpRouteMutex;
  RtcpRoute rtcpRoute;
  // The receivers heard from, carried over the same way (under
  // rtcpRouteMutex): a handover between RX and TX, as StopRX before
  // StopTX makes, must not forget who listens. Emptied at Close.
  ReporterTable rtcpReporters;
  // The sockets' marking and group settings, read at Open.
  SocketSettings socketSettings;
  TxState tx;
  RxState rx;
  FecHintShare fecHint;
  // In the clear unless AUDIOLINK_SRTP_KEY_FILE gave Open a key; keyText is
  // its base64 text, for the SDP file.
  SrtpSession srtp;
  std::string keyText;
  EchoPathState echo;  // the audio threads' (echo_path.h)
  LinkStats stats;
  StatsWriter statsWriter;
};

// How the receive path's parts are set up until StartRX sets them for its
// options.
struct PartsConfig {
  PlayoutConfig playout;
};

// The parts Open gives: the encoder (voice, complexity 5), the decoder, the
// packet queue and the playout. S_OK, or
// E_OUTOFMEMORY (logged) when one cannot be made or the encoder refuses its
// settings; then the link holds none of them. Caller's thread, with the
// link's parts released.
HRESULT AcquireLinkParts(LinkState* link, const PartsConfig& config);
// Stops both directions, then lets go of the parts, the devices, the
// socket, the SRTP contexts and the key's text (wiped). Harmless on a link
// that holds none of them. Caller's thread.
void ReleaseLinkParts(LinkState* link);

// Opens the socket on localPort, or reopens it when the port or the
// sharing the target needs (a group's port is shared: udp_socket.h) has
// changed and no direction runs; a new socket gets socketSettings and joins
// the target's group. The RTCP socket goes with it, on the next port, with
// the same settings; it failing is logged once and fails nothing. A failure is logged as `who` (TX,
// RX) that cannot start, with the port and why.
HRESULT EnsureSocket(LinkState* link, const char* who);

// Caller's thread, after the target changed: the open socket leaves a group
// that is no longer the target and joins the target when it is a group
// (on AUDIOLINK_MULTICAST_IF's interface). A failure to join is logged; TX
// goes on, RX hears nothing of the group.
void FollowTargetGroup(LinkState* link);

// The link's protection, for latch.h.
inline Protection ProtectionOf(const LinkState& link) {
  return Keyed(link.srtp) ? Protection::kSrtp : Protection::kClear;
}

// Caller's thread, at StartTX and StartRX: writes the SDP file
// AUDIOLINK_SDP names (nothing when unset, or while there is no target),
// logging a failure; the start goes on regardless.
void WriteLinkSdp(LinkState* link, int frameMs);

}  // namespace audiolink
