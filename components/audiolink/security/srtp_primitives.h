// What the SRTP transform (srtp_transform.h) needs of a crypto library, and
// nothing more: AES-128 on one 16-byte block, and HMAC-SHA1 over a message
// given in parts. Each platform supplies a back end: libnettle on Linux
// (srtp_nettle.h), the system's CNG on Windows (srtp_cng.h).
//
// Lifecycle: a back end makes keyed objects when the transform opens; they
// live until it closes, and their destructors forget the key (the back end
// wipes whatever it held of it).
// Threads: a keyed object is used by one thread at a time (its transform's).
// Ownership: the caller owns what Make* returns; the back end keeps no
// pointer to the key bytes it was given.
// Valid inputs: keys of the sizes named; any number of parts of any size.
// No call throws; a failure is a false return or a null object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace audiolink {

constexpr size_t kAesBlockBytes = 16;
constexpr size_t kAes128KeyBytes = 16;
constexpr size_t kSha1Bytes = 20;

// One piece of a message to authenticate.
struct SrtpBytes {
  const uint8_t* data;
  size_t size;
};

class SrtpAes {
 public:
  virtual ~SrtpAes() = default;
  // out = AES-128(key, in); in and out may be the same block.
  virtual bool EncryptBlock(const uint8_t* in, uint8_t* out) noexcept = 0;
};

class SrtpHmac {
 public:
  virtual ~SrtpHmac() = default;
  // The HMAC-SHA1 of the parts, in order, as one message: kSha1Bytes to out.
  virtual bool Sign(const SrtpBytes* parts, size_t count, uint8_t* out) noexcept = 0;
};

class SrtpPrimitives {
 public:
  virtual ~SrtpPrimitives() = default;
  // Null when the library refuses the key or cannot make the object.
  virtual std::unique_ptr<SrtpAes> MakeAes(const uint8_t* key) noexcept = 0;
  virtual std::unique_ptr<SrtpHmac> MakeHmac(const uint8_t* key, size_t size) noexcept = 0;
};

// The platform's own back end (srtp_nettle.cpp on Linux, srtp_cng.cpp on
// Windows), which the link's SRTP session uses where it runs on the
// transform (srtp_context.h). It holds no state and lives as long as the
// process; any thread.
SrtpPrimitives* SystemSrtpPrimitives();

}  // namespace audiolink
