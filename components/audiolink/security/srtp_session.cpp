#include "security/srtp_session.h"

#include <srtp2/srtp.h>

#include <mutex>
#include <new>

#include "net/rtp.h"

namespace audiolink {

struct SrtpContext {
  srtp_t context;
};

namespace {

bool InitializeOnce() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = srtp_init() == srtp_err_status_ok; });
  return ready;
}

SrtpContext* MakeContext(const SrtpKey& key, srtp_ssrc_type_t direction) {
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction;
  // libsrtp derives the session keys at creation and keeps no pointer to it.
  SrtpKey copy = key;
  policy.key = copy.bytes;
  policy.window_size = 128;
  policy.allow_repeat_tx = 0;
  srtp_t context = nullptr;
  if (srtp_create(&context, &policy) != srtp_err_status_ok) return nullptr;
  auto* made = new (std::nothrow) SrtpContext{context};
  if (made == nullptr) srtp_dealloc(context);
  return made;
}

void FreeContext(SrtpContext* context) {
  if (context == nullptr) return;
  srtp_dealloc(context->context);
  delete context;
}

uint32_t WordAt(const uint8_t* data) {
  return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
}

uint32_t SsrcOf(const uint8_t* data) {
  return WordAt(data + 8);
}

Unprotect VerdictOf(srtp_err_status_t status) {
  switch (status) {
    case srtp_err_status_ok:
      return Unprotect::kPass;
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old:
      return Unprotect::kReplayed;
    default:
      return Unprotect::kUnauthentic;
  }
}

// An RTCP header, the SRTCP index and the tag.
constexpr long kSrtcpSmallest = 8 + 4 + kSrtpTagBytes;

}  // namespace

bool OpenSrtp(const SrtpKey& key, uint32_t ownSsrc, SrtpSession* session) {
  CloseSrtp(session);
  if (!InitializeOnce()) return false;
  // RTCP's contexts apart from RTP's, so that each has one thread.
  SrtpContext* outbound = MakeContext(key, ssrc_any_outbound);
  SrtpContext* inbound = MakeContext(key, ssrc_any_inbound);
  SrtpContext* controlOut = MakeContext(key, ssrc_any_outbound);
  SrtpContext* controlIn = MakeContext(key, ssrc_any_inbound);
  if (outbound == nullptr || inbound == nullptr || controlOut == nullptr || controlIn == nullptr) {
    FreeContext(outbound);
    FreeContext(inbound);
    FreeContext(controlOut);
    FreeContext(controlIn);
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
  FreeContext(session->outbound);
  FreeContext(session->inbound);
  FreeContext(session->controlOut);
  FreeContext(session->controlIn);
  *session = SrtpSession{};
}

int SrtpProtect(SrtpSession* session, uint8_t* packet, int size) {
  int length = size;
  if (srtp_protect(session->outbound->context, packet, &length) != srtp_err_status_ok) return 0;
  return length;
}

Unprotect SrtpUnprotect(SrtpSession* session, uint8_t* data, long* size) {
  // Too short for a header and a tag, or longer than any packet of ours:
  // nothing libsrtp need look at.
  if (*size < kRtpHeaderSize + kSrtpTagBytes || *size > kMaxDatagram) {
    return Unprotect::kUnauthentic;
  }
  // Both ends hold the key, so our own packets sent back to us authenticate.
  if (SsrcOf(data) == session->ownSsrc) return Unprotect::kOwnSsrc;
  int length = static_cast<int>(*size);
  const Unprotect verdict = VerdictOf(srtp_unprotect(session->inbound->context, data, &length));
  if (verdict == Unprotect::kPass) *size = length;
  return verdict;
}

int SrtcpProtect(SrtpSession* session, uint8_t* packet, int size) {
  int length = size;
  if (srtp_protect_rtcp(session->controlOut->context, packet, &length) != srtp_err_status_ok) {
    return 0;
  }
  return length;
}

Unprotect SrtcpUnprotect(SrtpSession* session, uint8_t* data, long* size) {
  if (*size < kSrtcpSmallest || *size > kMaxDatagram) return Unprotect::kUnauthentic;
  // The reporting source's SSRC follows the first header.
  if (WordAt(data + 4) == session->ownSsrc) return Unprotect::kOwnSsrc;
  int length = static_cast<int>(*size);
  const Unprotect verdict =
      VerdictOf(srtp_unprotect_rtcp(session->controlIn->context, data, &length));
  if (verdict == Unprotect::kPass) *size = length;
  return verdict;
}

}  // namespace audiolink
