// The session's contexts on our own SRTP transform (srtp_context.h,
// srtp_transform.h), over the system's primitives (SystemSrtpPrimitives):
// the Windows build's, where no libsrtp is built. Each context is one
// transform; it takes and refuses what libsrtp's context does, and maps
// its verdicts onto the session's as srtp_context_libsrtp.cpp maps
// libsrtp's, so that the link counts and logs the same.
#include <new>

#include "security/srtp_context.h"
#include "security/srtp_transform.h"

namespace audiolink {

struct SrtpContext {
  SrtpTransform transform;
};

namespace {

Unprotect VerdictOf(SrtpVerdict verdict) {
  switch (verdict) {
    case SrtpVerdict::kPass:
      return Unprotect::kPass;
    case SrtpVerdict::kReplayed:
    case SrtpVerdict::kTooOld:
      return Unprotect::kReplayed;
    default:
      // Malformed, unauthentic, unencrypted SRTCP, a ninth stream, a
      // failed primitive: libsrtp's other errors, which the session calls
      // unauthentic.
      return Unprotect::kUnauthentic;
  }
}

int Protected(SrtpVerdict verdict, size_t size) {
  return verdict == SrtpVerdict::kPass ? static_cast<int>(size) : 0;
}

}  // namespace

SrtpContext* MakeSrtpContext(const SrtpKey& key, SrtpDirection /*direction*/) {
  // One transform does both directions; the session keeps one per
  // direction and kind, as it keeps libsrtp's contexts.
  auto* made = new (std::nothrow) SrtpContext;
  if (made == nullptr) return nullptr;
  if (OpenSrtpTransform(SystemSrtpPrimitives(), key.bytes, &made->transform) != SrtpOpen::kOpened) {
    delete made;
    return nullptr;
  }
  return made;
}

void FreeSrtpContext(SrtpContext* context) {
  if (context == nullptr) return;
  CloseSrtpTransform(&context->transform);
  delete context;
}

int ProtectRtpIn(SrtpContext* context, uint8_t* packet, int size) {
  if (size < 0) return 0;
  const size_t length = static_cast<size_t>(size);
  size_t done = 0;
  const SrtpVerdict verdict =
      SrtpProtectRtp(&context->transform, packet, length, length + kSrtpTrailerRoom, &done);
  return Protected(verdict, done);
}

int ProtectRtcpIn(SrtpContext* context, uint8_t* packet, int size) {
  if (size < 0) return 0;
  const size_t length = static_cast<size_t>(size);
  size_t done = 0;
  const SrtpVerdict verdict =
      SrtpProtectRtcp(&context->transform, packet, length, length + kSrtpTrailerRoom, &done);
  return Protected(verdict, done);
}

Unprotect UnprotectRtpIn(SrtpContext* context, uint8_t* data, long* size) {
  if (*size < 0) return Unprotect::kUnauthentic;
  size_t length = static_cast<size_t>(*size);
  const Unprotect verdict = VerdictOf(SrtpUnprotectRtp(&context->transform, data, &length));
  if (verdict == Unprotect::kPass) *size = static_cast<long>(length);
  return verdict;
}

Unprotect UnprotectRtcpIn(SrtpContext* context, uint8_t* data, long* size) {
  if (*size < 0) return Unprotect::kUnauthentic;
  size_t length = static_cast<size_t>(*size);
  const Unprotect verdict = VerdictOf(SrtpUnprotectRtcp(&context->transform, data, &length));
  if (verdict == Unprotect::kPass) *size = static_cast<long>(length);
  return verdict;
}

}  // namespace audiolink
