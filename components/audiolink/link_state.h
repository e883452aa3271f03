// Everything one AudioLink object holds, and who may touch what.
//
// The caller's thread (the apartment's) alone runs the interface methods and
// owns the plain fields. While a direction runs, its threads read what that
// direction needs (devices, codec, socket, options copied at start) and
// nobody else touches those; what the caller may change meanwhile reaches
// them through atomics: the volumes, and the target, published under a
// mutex with a generation counter the threads poll without locking. With
// the SRTP key, the RX network thread publishes there too: the peer's
// address TX follows (latch.h).
#pragma once

#include <opus/opus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "clock.h"
#include "devices/audio_device.h"
#include "net/latch.h"
#include "net/packet_queue.h"
#include "net/rx_vet.h"
#include "net/target.h"
#include "net/udp_socket.h"
#include "options.h"
#include "playout/jitter_buffer.h"
#include "playout/playout.h"
#include "playout/voice_decoder.h"
#include "security/srtp_session.h"
#include "stats.h"
#include "voice/echo_path.h"
#include "voice/gain.h"

namespace audiolink {

constexpr uint16_t kDefaultPort = 6666;

struct SharedTarget {
  std::mutex mutex;
  bool valid = false;
  Address address{};
  // Where the stream's authenticated packets come from, once they have
  // (only with the key); forgotten when the target is set anew.
  bool latched = false;
  Address peer{};
  std::atomic<uint32_t> generation{0};
};

// A thread's copy of the target, renewed when the generation moves.
struct TargetView {
  uint32_t generation = ~0u;
  bool valid = false;
  Address address{};
  bool latched = false;
  Address peer{};
};
void RefreshTarget(SharedTarget* shared, TargetView* view);
// Where TX sends: the latched peer, or else the target.
inline const Address& Destination(const TargetView& view) {
  return view.latched ? view.peer : view.address;
}
// RX network thread: TX follows `from` from now on.
void FollowPeer(SharedTarget* shared, const Address& from);

// A direction's life: started, stopped, or ended by its device failing
// for good. The caller's thread moves it between kStopped and kRunning; the
// direction's thread moves it from kRunning to kFailed as its last act, and
// the next start or stop joins the threads and lets the device go.
enum class Direction { kStopped, kRunning, kFailed };

struct TxState {
  std::atomic<Direction> state{Direction::kStopped};
  std::atomic<bool> stop{false};
  std::thread thread;
  TxOptions options;  // the copy the thread uses
  OpusEncoder* encoder = nullptr;
  CaptureDevice* capture = nullptr;
  std::string captureName;
  // RTP stream, the thread's while it runs; they go on across stop/start.
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  int64_t stoppedNs = 0;
};

struct RxState {
  std::atomic<Direction> state{Direction::kStopped};
  std::atomic<bool> stop{false};
  std::thread network;
  std::thread playout;
  RxOptions options;
  VoiceDecoder* decoder = nullptr;
  PlaybackDevice* playback = nullptr;
  std::string playbackName;
  PacketQueue* queue = nullptr;
  Playout* player = nullptr;  // the playout thread's (playout.h)
};

struct LinkState {
  // Every thread's time; a test may put its own in before Open.
  Clock* clock = SystemClock();
  bool open = false;
  TxOptions txOptions;
  RxOptions rxOptions;
  uint16_t localPort = kDefaultPort;
  SharedTarget target;
  std::atomic<int> speakerVolume{kDefaultVolume};
  std::atomic<int> microphoneVolume{kDefaultVolume};
  UdpSocket socket;
  TxState tx;
  RxState rx;
  // In the clear unless AUDIOLINK_SRTP_KEY_FILE gave Open a key; keyText is
  // its base64 text, for the SDP file.
  SrtpSession srtp;
  std::string keyText;
  EchoPathState echo;  // the audio threads' (echo_path.h)
  LinkStats stats;
  StatsWriter statsWriter;
};

// Opens the socket on localPort, or reopens it when the port has changed
// and no direction runs.
HRESULT EnsureSocket(LinkState* link);

// The link's protection, for latch.h.
inline Protection ProtectionOf(const LinkState& link) {
  return Keyed(link.srtp) ? Protection::kSrtp : Protection::kClear;
}

// Caller's thread, at StartTX and StartRX: writes the SDP file
// AUDIOLINK_SDP names (nothing when unset, or while there is no target),
// logging a failure; the start goes on regardless.
void WriteLinkSdp(LinkState* link, int frameMs);

// What the threads do each time round, apart from waiting: the steps a test
// drives on its own clock.
//
// The network thread's knowledge of the stream (rx_vet.h), and a copy of
// the packet it holds for confirmation.
struct StreamLock {
  VetState vet;
  QueuedPacket held{};
};
// Network thread: vets one datagram that arrived at now from `from`, and
// queues it for playout when it is one of the stream's. With the key, the
// datagram is authenticated and decrypted in place first.
void TakeDatagram(LinkState* link, StreamLock* lock, uint8_t* data, long size, const Address& from,
                  const TargetView& target, int64_t now);
// Playout thread: takes what the network thread queued and renders the frame
// that starts to be heard at now into pcm (rx.options.frameMs long), speaker
// volume applied; returns how much of it to play: the frame, or less when
// the playout's ticks may have any length (playout.h).
int PlayoutStep(LinkState* link, GainRamp* ramp, int64_t now, int16_t* pcm);
// TX thread: the captured frame pcm (volume applied in place) as an RTP
// packet (SRTP with the key; packet has room for kMaxDatagram bytes); its
// size, or 0 when the encoder gave nothing. Moves the sequence
// number and timestamp on.
struct TxStream {
  bool marker = true;  // the first packet of a talkspurt
};
int TransmitStep(LinkState* link, GainRamp* ramp, TxStream* stream, int16_t* pcm, uint8_t* packet);

// The encoder Open makes (null when out of memory), and the transmit
// options StartTX applies to it.
OpusEncoder* CreateVoiceEncoder();
void ApplyTxOptions(OpusEncoder* encoder, const TxOptions& options);

// The jitter buffer's settings for the receive options.
JitterConfig JitterConfigFor(const RxOptions& options);
// The playout's, for frames of frame samples on a device paced so.
PlayoutConfig PlayoutConfigFor(const RxOptions& options, int frame, Pacing pacing);

// tx_path.cpp
HRESULT StartTransmit(LinkState* link, int32_t device);
HRESULT StopTransmit(LinkState* link);
// rx_path.cpp
HRESULT StartReceive(LinkState* link, int32_t device);
HRESULT StopReceive(LinkState* link);

}  // namespace audiolink
