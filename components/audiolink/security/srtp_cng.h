// The SRTP transform's primitives (srtp_primitives.h) on Windows' own
// CNG (bcrypt.dll): AES in ECB mode for one block at a time, and SHA-1 as
// an HMAC whose hash object is reused for every packet (which needs
// Windows 8 or later; Wine has it).
//
// Lifecycle: each keyed object opens its own algorithm provider and key or
// hash when made, in a memory block of its own, and closes them and wipes
// that block when it goes; the back end itself holds nothing, so it need
// outlive only the Open that uses it.
// Threads, ownership: as srtp_primitives.h.
#pragma once

#include "security/srtp_primitives.h"

namespace audiolink {

class CngPrimitives final : public SrtpPrimitives {
 public:
  std::unique_ptr<SrtpAes> MakeAes(const uint8_t* key) noexcept override;
  std::unique_ptr<SrtpHmac> MakeHmac(const uint8_t* key, size_t size) noexcept override;
};

}  // namespace audiolink
