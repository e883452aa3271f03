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

uint32_t SsrcOf(const uint8_t* data) {
  return uint32_t{data[8]} << 24 | uint32_t{data[9]} << 16 | uint32_t{data[10]} << 8 | data[11];
}

}  // namespace

bool OpenSrtp(const SrtpKey& key, uint32_t ownSsrc, SrtpSession* session) {
  CloseSrtp(session);
  if (!InitializeOnce()) return false;
  SrtpContext* outbound = MakeContext(key, ssrc_any_outbound);
  SrtpContext* inbound = MakeContext(key, ssrc_any_inbound);
  if (outbound == nullptr || inbound == nullptr) {
    FreeContext(outbound);
    FreeContext(inbound);
    return false;
  }
  session->outbound = outbound;
  session->inbound = inbound;
  session->ownSsrc = ownSsrc;
  return true;
}

void CloseSrtp(SrtpSession* session) {
  FreeContext(session->outbound);
  FreeContext(session->inbound);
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
  switch (srtp_unprotect(session->inbound->context, data, &length)) {
    case srtp_err_status_ok:
      *size = length;
      return Unprotect::kPass;
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old:
      return Unprotect::kReplayed;
    default:
      return Unprotect::kUnauthentic;
  }
}

}  // namespace audiolink
