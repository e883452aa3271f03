// libsrtp's status for a packet read as our own transform's verdict
// (security/srtp_transform.h), for the tests and fuzz targets that put the
// two side by side and want the same verdict from both.
//
// Pure; any thread. Needs libsrtp 2's headers and the component's folder on
// the include path; nothing to link beyond libsrtp.
#pragma once

#include <srtp2/srtp.h>

#include <optional>

#include "security/srtp_transform.h"

namespace audiolink {

// The verdict our transform gives where libsrtp gives `status`; none for a
// status none of our verdicts names (a failure inside libsrtp itself), which
// each caller judges its own way.
inline std::optional<SrtpVerdict> VerdictOfLibsrtp(srtp_err_status_t status) {
  switch (status) {
    case srtp_err_status_ok:
      return SrtpVerdict::kPass;
    case srtp_err_status_replay_fail:
      return SrtpVerdict::kReplayed;
    case srtp_err_status_replay_old:
      return SrtpVerdict::kTooOld;
    case srtp_err_status_auth_fail:
      return SrtpVerdict::kUnauthentic;
    case srtp_err_status_bad_param:
    case srtp_err_status_parse_err:
      return SrtpVerdict::kMalformed;
    case srtp_err_status_cant_check:
      return SrtpVerdict::kUnencrypted;
    default:
      return std::nullopt;
  }
}

}  // namespace audiolink
