#include "security/srtp_nettle.h"

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/sha1.h>

#include <new>

#include "security/srtp_transform.h"

namespace audiolink {
namespace {

class NettleAes final : public SrtpAes {
 public:
  explicit NettleAes(const uint8_t* key) { aes128_set_encrypt_key(&context_, key); }
  ~NettleAes() override { WipeSrtpBytes(&context_, sizeof context_); }
  NettleAes(const NettleAes&) = delete;
  NettleAes& operator=(const NettleAes&) = delete;

  bool EncryptBlock(const uint8_t* in, uint8_t* out) noexcept override {
    aes128_encrypt(&context_, kAesBlockBytes, out, in);
    return true;
  }

 private:
  aes128_ctx context_{};
};

class NettleHmac final : public SrtpHmac {
 public:
  NettleHmac(const uint8_t* key, size_t size) { hmac_sha1_set_key(&context_, size, key); }
  ~NettleHmac() override { WipeSrtpBytes(&context_, sizeof context_); }
  NettleHmac(const NettleHmac&) = delete;
  NettleHmac& operator=(const NettleHmac&) = delete;

  bool Sign(const SrtpBytes* parts, size_t count, uint8_t* out) noexcept override {
    for (size_t i = 0; i < count; ++i) hmac_sha1_update(&context_, parts[i].size, parts[i].data);
    // Digesting also starts the next message under the same key.
    hmac_sha1_digest(&context_, SHA1_DIGEST_SIZE, out);
    return true;
  }

 private:
  hmac_sha1_ctx context_{};
};

}  // namespace

std::unique_ptr<SrtpAes> NettlePrimitives::MakeAes(const uint8_t* key) noexcept {
  return std::unique_ptr<SrtpAes>(new (std::nothrow) NettleAes(key));
}

std::unique_ptr<SrtpHmac> NettlePrimitives::MakeHmac(const uint8_t* key, size_t size) noexcept {
  return std::unique_ptr<SrtpHmac>(new (std::nothrow) NettleHmac(key, size));
}

SrtpPrimitives* SystemSrtpPrimitives() {
  static NettlePrimitives primitives;
  return &primitives;
}

}  // namespace audiolink
