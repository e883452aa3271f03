// SRTP for the link's one stream each way, with the pre-shared master key
// (AES_CM_128_HMAC_SHA1_80; RFC 3711), kept apart from the library's own
// types: libsrtp on Linux, our own transform on Windows (srtp_context.h),
// with the same verdicts, counters and log lines either way.
//
// Lifecycle: OpenSrtp at the link's Open (when a key is set), CloseSrtp at
// Close, each on the caller's thread while no direction runs. A session
// that was never opened (or was closed) is in the clear: Keyed is false
// and nothing else may be called.
// Threads: two contexts, so that no lock is needed. Only the TX thread
// protects (the outbound context) and only the RX network thread unprotects
// (the inbound one, which holds the replay window of each stream it has
// authenticated). Both keep their state across stop and start until Close,
// so a packet seen before a restart is still a replay after it. SRTCP has
// two contexts of its own (the same key): the inbound one the RX network
// thread's, which reads the link's RTCP; the outbound one shared by that
// thread's reports and the caller's BYE when TX stops, each sealing under
// the link's srtcpOut mutex (rtcp_link.h).
// Ownership: the session owns both contexts; the caller owns the buffers.
// Valid inputs: any bytes of any length to SrtpUnprotect; SrtpProtect takes
// an RTP packet that its caller wrote, with kSrtpTrailerRoom bytes of room
// after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/srtp_key.h"

namespace audiolink {

// The authentication tag each packet carries; the room a protected packet
// may need past its end (libsrtp's bound, which covers the tag).
constexpr int kSrtpTagBytes = 10;
constexpr int kSrtpTrailerRoom = 144;

struct SrtpContext;  // the library's, behind srtp_context.h

struct SrtpSession {
  SrtpContext* outbound = nullptr;
  SrtpContext* inbound = nullptr;
  SrtpContext* controlOut = nullptr;  // SRTCP
  SrtpContext* controlIn = nullptr;
  uint32_t ownSsrc = 0;  // what we send as; refused inbound
};

inline bool Keyed(const SrtpSession& session) {
  return session.outbound != nullptr;
}

// The four contexts for key; false (the session left in the clear) when
// the library cannot make them.
bool OpenSrtp(const SrtpKey& key, uint32_t ownSsrc, SrtpSession* session);
void CloseSrtp(SrtpSession* session);

// Protects the RTP packet in place: the new size, or 0 when it cannot go.
int SrtpProtect(SrtpSession* session, uint8_t* packet, int size);

enum class Unprotect {
  kPass,         // authentic and new: the RTP packet is now in the buffer
  kUnauthentic,  // too short, malformed, or the tag is not the key's
  kReplayed,     // authentic, but seen before or too old for the window
  kOwnSsrc,      // our own stream reflected back (both ends share the key)
};

// Authenticates and decrypts the datagram in place; on kPass *size is the
// RTP packet's. The buffer is left undefined otherwise.
Unprotect SrtpUnprotect(SrtpSession* session, uint8_t* data, long* size);

// The same for an RTCP compound this end built (kSrtpTrailerRoom bytes of
// room after it; under the link's srtcpOut) and for any datagram to the
// RTCP port (RX network thread).
int SrtcpProtect(SrtpSession* session, uint8_t* packet, int size);
Unprotect SrtcpUnprotect(SrtpSession* session, uint8_t* data, long* size);

}  // namespace audiolink
