// The replay windows of one SRTP stream, as libsrtp 2 keeps them for
// AES_CM_128_HMAC_SHA1_80 with a window of 128 (the libsrtp default, and
// what srtp_session.cpp asks of it), so that a transform built on them
// (srtp_transform.h) takes and refuses the very packets libsrtp does.
//
// RTP: the packet index (RFC 3711 3.3.1: 32-bit ROC, 16-bit sequence
// number) is guessed from the highest index authenticated so far; while
// that is at most 2^15 the ROC is taken as 0 (libsrtp's rule, which keeps
// a stream's first packets from being read as ROC 2^32 - 1). A guess above
// the highest is new; one of the 127 before it is new unless seen; older
// is too old.
// SRTCP: the 31-bit index the packet carries, against a window of 128
// indices that starts at 0 and moves up only when an index beyond it is
// authenticated: then it ends at that index.
//
// Pure: plain values, no allocation, bounded work (a 128-bit shift). A
// caller checks before authenticating and accepts only after; it owns the
// state and keeps it on one thread.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kSrtpReplayWindow = 128;
// The largest RTP packet index: a 32-bit ROC and a 16-bit sequence number.
constexpr uint64_t kSrtpMaxIndex = (uint64_t{1} << 48) - 1;
// The largest SRTCP index: 31 bits.
constexpr uint32_t kSrtcpMaxIndex = 0x7FFFFFFF;

enum class ReplayCheck {
  kNew,     // not seen: may be taken once authentic
  kSeen,    // within the window and already taken
  kTooOld,  // before the window
};

struct RtpReplay {
  uint64_t highest = 0;   // the highest index taken (0 before any)
  uint64_t seen[2] = {};  // bit k (seen[k / 64]): highest - k was taken
};

struct RtpIndexGuess {
  uint64_t index;  // the packet's full index; above kSrtpMaxIndex once the ROC is spent
  int32_t delta;   // index - highest
};

RtpIndexGuess GuessRtpIndex(const RtpReplay& replay, uint16_t sequence);
ReplayCheck CheckRtpReplay(const RtpReplay& replay, int32_t delta);
// Takes the guessed index: call only after CheckRtpReplay said kNew and the
// packet proved authentic.
void AcceptRtpIndex(RtpReplay* replay, int32_t delta);

struct RtcpReplay {
  uint32_t windowStart = 0;  // the window is [windowStart, windowStart + 127]
  uint64_t seen[2] = {};     // bit k: windowStart + k was taken
};

ReplayCheck CheckRtcpReplay(const RtcpReplay& replay, uint32_t index);
void AcceptRtcpIndex(RtcpReplay* replay, uint32_t index);

}  // namespace audiolink
