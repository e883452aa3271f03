// SRTP and SRTCP with AES_CM_128_HMAC_SHA1_80 (RFC 3711), of our own, on
// whatever primitives a platform has (srtp_primitives.h): where libsrtp is
// not built (Windows), this is the link's SRTP. It behaves as libsrtp 2
// does with the policy srtp_session.cpp gives it (replay window 128, no
// repeated sends, key derivation rate 0), so that either end may be either:
// the same key, SSRC, sequence number and ROC give the same bytes on the
// wire, and the same packets are taken and refused, for the same reason.
//
// Lifecycle: OpenSrtpTransform derives the six session keys from the
// master key and makes the keyed primitives; CloseSrtpTransform drops them
// (the back end forgets the keys) and wipes the salts and every stream's
// state. A closed transform refuses everything (kClosed).
// Threads: none of its own; a transform is used by one thread at a time.
// The link keeps one per direction and kind, as it keeps libsrtp contexts.
// Ownership: the transform owns its keyed primitives; the caller owns the
// buffers, and the primitives back end, which must outlive Open only.
// Valid inputs: any bytes of any length to the Unprotect calls. Each
// packet is worked on in place, with no allocation and work bounded by its
// size (at most kSrtpMaxPacketBytes). Streams, one per SSRC, are made by
// the first authentic packet of an SSRC (or the first protected one), up
// to kSrtpMaxStreams: libsrtp makes them without bound, a fixed table
// refuses the next (kNoStream, counted) rather than forget a stream's
// replay window to make room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "security/srtp_primitives.h"
#include "security/srtp_replay.h"

namespace audiolink {

constexpr size_t kSrtpMasterKeyBytes = 16;
constexpr size_t kSrtpMasterSaltBytes = 14;
constexpr size_t kSrtpSessionSaltBytes = 14;
constexpr size_t kSrtpAuthKeyBytes = 20;
constexpr size_t kSrtpAuthTagBytes = 10;       // HMAC-SHA1 cut to 80 bits
constexpr size_t kSrtcpIndexBytes = 4;         // the E bit and the 31-bit index
constexpr size_t kSrtpMaxPacketBytes = 65535;  // more is no UDP datagram
constexpr size_t kSrtpMaxStreams = 8;

// The key derivation labels (RFC 3711 4.3.2).
enum class SrtpLabel : uint8_t {
  kRtpCipher = 0,
  kRtpAuth = 1,
  kRtpSalt = 2,
  kRtcpCipher = 3,
  kRtcpAuth = 4,
  kRtcpSalt = 5,
};

enum class SrtpVerdict {
  kPass,          // protected, or authentic and new and now in the clear
  kReplayed,      // seen before, within the window (libsrtp: replay_fail)
  kTooOld,        // before the window (libsrtp: replay_old)
  kUnauthentic,   // the tag is not the key's (libsrtp: auth_fail)
  kMalformed,     // too short, or its header does not fit (libsrtp: bad_param, parse_err)
  kUnencrypted,   // SRTCP with the E bit clear, which this profile never sends (cant_check)
  kNoStream,      // a new SSRC with every stream taken
  kNoSpace,       // protect: no room in the buffer for what SRTP adds
  kExhausted,     // the stream's index space is used up (2^48 RTP, 2^31 SRTCP packets)
  kCryptoFailed,  // the primitives failed
  kClosed,        // the transform is not open
};

// For the log.
const char* SrtpVerdictText(SrtpVerdict verdict);

enum class SrtpTransformState { kClosed, kOpen };

enum class SrtpOpen {
  kOpened,
  kMasterKeyRefused,   // the back end would not take the master key for AES
  kDerivationFailed,   // AES failed while deriving the session keys
  kSessionKeyRefused,  // the back end would not take a session key
};

const char* SrtpOpenText(SrtpOpen result);

enum class SrtpStreamSlot : uint8_t { kFree, kTaken };

struct SrtpStream {
  SrtpStreamSlot slot = SrtpStreamSlot::kFree;
  uint32_t ssrc = 0;
  RtpReplay rtp;
  RtcpReplay rtcp;
  uint32_t rtcpSent = 0;  // the last SRTCP index sent (libsrtp's first is 1)
};

// What Unprotect said, by verdict; what Protect refused.
struct SrtpCounters {
  uint64_t passed = 0;
  uint64_t replayed = 0;
  uint64_t tooOld = 0;
  uint64_t unauthentic = 0;
  uint64_t malformed = 0;
  uint64_t noStream = 0;
  uint64_t unencrypted = 0;
  uint64_t cryptoFailed = 0;
  uint64_t protectRefused = 0;
};

struct SrtpTransform {
  SrtpTransformState state = SrtpTransformState::kClosed;
  std::unique_ptr<SrtpAes> rtpCipher;
  std::unique_ptr<SrtpAes> rtcpCipher;
  std::unique_ptr<SrtpHmac> rtpAuth;
  std::unique_ptr<SrtpHmac> rtcpAuth;
  uint8_t rtpSalt[kSrtpSessionSaltBytes] = {};
  uint8_t rtcpSalt[kSrtpSessionSaltBytes] = {};
  SrtpStream streams[kSrtpMaxStreams];
  SrtpCounters counters;

  SrtpTransform() = default;
  ~SrtpTransform();
  SrtpTransform(const SrtpTransform&) = delete;
  SrtpTransform& operator=(const SrtpTransform&) = delete;
};

// masterKey: the 30 bytes of the key file, 16 of key then 14 of salt. On
// any failure the transform is left closed and holds nothing of the key.
SrtpOpen OpenSrtpTransform(SrtpPrimitives* primitives, const uint8_t* masterKey,
                           SrtpTransform* transform);
void CloseSrtpTransform(SrtpTransform* transform);

// Protects the RTP packet of size bytes in place; capacity is the buffer's
// size (kSrtpAuthTagBytes more than the packet will do). On kPass,
// *protectedSize is the SRTP packet's.
SrtpVerdict SrtpProtectRtp(SrtpTransform* transform, uint8_t* packet, size_t size, size_t capacity,
                           size_t* protectedSize);
// Checks and decrypts the datagram in place; on kPass *size is the RTP
// packet's. The buffer is undefined after any other verdict.
SrtpVerdict SrtpUnprotectRtp(SrtpTransform* transform, uint8_t* data, size_t* size);

// The same for an RTCP compound (kSrtcpIndexBytes + kSrtpAuthTagBytes of
// room past it), always encrypted (the E bit set).
SrtpVerdict SrtpProtectRtcp(SrtpTransform* transform, uint8_t* packet, size_t size, size_t capacity,
                            size_t* protectedSize);
SrtpVerdict SrtpUnprotectRtcp(SrtpTransform* transform, uint8_t* data, size_t* size);

// The pieces, for the test vectors of RFC 3711 appendix B.
//
// XORs data with the AES-CM key stream of iv (its last two bytes zero),
// from block firstBlock on (at most 2^16 blocks in all).
bool ApplySrtpKeystream(SrtpAes* cipher, const uint8_t* iv, uint32_t firstBlock, uint8_t* data,
                        size_t size);
// The session key of label (key derivation rate 0): size bytes of the
// master key's key stream under the master salt and the label.
bool DeriveSrtpKey(SrtpAes* master, const uint8_t* masterSalt, SrtpLabel label, uint8_t* out,
                   size_t size);

// Overwrites size bytes in a way the compiler may not drop.
void WipeSrtpBytes(void* data, size_t size);

}  // namespace audiolink
