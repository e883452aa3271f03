// The session's own rules, whichever library does the cryptography
// (srtp_context.h): four contexts, the sizes no packet of ours has, and our
// own stream reflected back.
#include "security/srtp_session.h"

#include "net/rtp.h"
#include "security/srtp_context.h"

namespace audiolink {
namespace {

uint32_t WordAt(const uint8_t* data) {
  return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
}

uint32_t SsrcOf(const uint8_t* data) {
  return WordAt(data + 8);
}

// An RTCP header, the SRTCP index and the tag.
constexpr long kSrtcpSmallest = 8 + 4 + kSrtpTagBytes;

}  // namespace

bool OpenSrtp(const SrtpKey& key, uint32_t ownSsrc, SrtpSession* session) {
  CloseSrtp(session);
  // RTCP's contexts apart from RTP's, so that each has one thread.
  SrtpContext* outbound = MakeSrtpContext(key, SrtpDirection::kOutbound);
  SrtpContext* inbound = MakeSrtpContext(key, SrtpDirection::kInbound);
  SrtpContext* controlOut = MakeSrtpContext(key, SrtpDirection::kOutbound);
  SrtpContext* controlIn = MakeSrtpContext(key, SrtpDirection::kInbound);
  if (outbound == nullptr || inbound == nullptr || controlOut == nullptr || controlIn == nullptr) {
    FreeSrtpContext(outbound);
    FreeSrtpContext(inbound);
    FreeSrtpContext(controlOut);
    FreeSrtpContext(controlIn);
    return false;
  }
  session->outbound = outbound;
  session->inbound = inbound;
  session->controlOut = controlOut;
  session->controlIn = controlIn;
  session->ownSsrc = ownSsrc;
  return true;
}

void CloseSrtp(SrtpSession* session) {
  FreeSrtpContext(session->outbound);
  FreeSrtpContext(session->inbound);
  FreeSrtpContext(session->controlOut);
  FreeSrtpContext(session->controlIn);
  *session = SrtpSession{};
}

int SrtpProtect(SrtpSession* session, uint8_t* packet, int size) {
  return ProtectRtpIn(session->outbound, packet, size);
}

Unprotect SrtpUnprotect(SrtpSession* session, uint8_t* data, long* size) {
  // Too short for a header and a tag, or longer than any packet of ours:
  // nothing the library need look at.
  if (*size < kRtpHeaderSize + kSrtpTagBytes || *size > kMaxDatagram) {
    return Unprotect::kUnauthentic;
  }
  // Both ends hold the key, so our own packets sent back to us authenticate.
  if (SsrcOf(data) == session->ownSsrc) return Unprotect::kOwnSsrc;
  return UnprotectRtpIn(session->inbound, data, size);
}

int SrtcpProtect(SrtpSession* session, uint8_t* packet, int size) {
  return ProtectRtcpIn(session->controlOut, packet, size);
}

Unprotect SrtcpUnprotect(SrtpSession* session, uint8_t* data, long* size) {
  if (*size < kSrtcpSmallest || *size > kMaxDatagram) return Unprotect::kUnauthentic;
  // The reporting source's SSRC follows the first header.
  if (WordAt(data + 4) == session->ownSsrc) return Unprotect::kOwnSsrc;
  return UnprotectRtcpIn(session->controlIn, data, size);
}

}  // namespace audiolink
