// The SRTP transform's primitives (srtp_primitives.h) on libnettle, for
// Linux, where the transform is tested against libsrtp (the link itself
// uses libsrtp there: srtp_session.h).
//
// Lifecycle, threads, ownership: as srtp_primitives.h; the back end has no
// state of its own, and each keyed object holds nettle's key schedule,
// wiped when it goes.
#pragma once

#include "security/srtp_primitives.h"

namespace audiolink {

class NettlePrimitives final : public SrtpPrimitives {
 public:
  std::unique_ptr<SrtpAes> MakeAes(const uint8_t* key) noexcept override;
  std::unique_ptr<SrtpHmac> MakeHmac(const uint8_t* key, size_t size) noexcept override;
};

}  // namespace audiolink
