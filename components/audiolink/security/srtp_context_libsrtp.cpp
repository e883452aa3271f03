// The session's contexts on libsrtp 2 (srtp_context.h): the Linux build's.
#include <srtp2/srtp.h>

#include <mutex>
#include <new>

#include "security/srtp_context.h"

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

}  // namespace

SrtpContext* MakeSrtpContext(const SrtpKey& key, SrtpDirection direction) {
  if (!InitializeOnce()) return nullptr;
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction == SrtpDirection::kOutbound ? ssrc_any_outbound : ssrc_any_inbound;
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

void FreeSrtpContext(SrtpContext* context) {
  if (context == nullptr) return;
  srtp_dealloc(context->context);
  delete context;
}

int ProtectRtpIn(SrtpContext* context, uint8_t* packet, int size) {
  int length = size;
  if (srtp_protect(context->context, packet, &length) != srtp_err_status_ok) return 0;
  return length;
}

int ProtectRtcpIn(SrtpContext* context, uint8_t* packet, int size) {
  int length = size;
  if (srtp_protect_rtcp(context->context, packet, &length) != srtp_err_status_ok) return 0;
  return length;
}

Unprotect UnprotectRtpIn(SrtpContext* context, uint8_t* data, long* size) {
  int length = static_cast<int>(*size);
  const Unprotect verdict = VerdictOf(srtp_unprotect(context->context, data, &length));
  if (verdict == Unprotect::kPass) *size = length;
  return verdict;
}

Unprotect UnprotectRtcpIn(SrtpContext* context, uint8_t* data, long* size) {
  int length = static_cast<int>(*size);
  const Unprotect verdict = VerdictOf(srtp_unprotect_rtcp(context->context, data, &length));
  if (verdict == Unprotect::kPass) *size = length;
  return verdict;
}

}  // namespace audiolink
