#include "security/srtp_cng.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <new>

#include "security/srtp_transform.h"

namespace audiolink {
namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// An algorithm provider, closed when it goes.
struct AlgorithmCloser {
  void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using AlgorithmPtr = std::unique_ptr<void, AlgorithmCloser>;

AlgorithmPtr OpenAlgorithm(const wchar_t* name, ULONG flags) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, flags))) return nullptr;
  return AlgorithmPtr(algorithm);
}

// The memory CNG keeps a key's or a hash's state in, given by us so that
// we can wipe it when the object is destroyed.
struct ObjectMemory {
  std::unique_ptr<uint8_t[]> bytes;
  ULONG size = 0;

  bool Make(BCRYPT_ALG_HANDLE algorithm) {
    ULONG got = 0;
    if (!Succeeded(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                     reinterpret_cast<PUCHAR>(&size), sizeof size, &got, 0)) ||
        got != sizeof size || size == 0) {
      return false;
    }
    bytes.reset(new (std::nothrow) uint8_t[size]);
    return bytes != nullptr;
  }
  ~ObjectMemory() {
    if (bytes) WipeSrtpBytes(bytes.get(), size);
  }
};

class CngAes final : public SrtpAes {
 public:
  ~CngAes() override {
    if (key_ != nullptr) BCryptDestroyKey(key_);
  }

  bool Open(const uint8_t* key) {
    algorithm_ = OpenAlgorithm(BCRYPT_AES_ALGORITHM, 0);
    if (!algorithm_) return false;
    // ECB: each call encrypts the one counter block it is given.
    static const wchar_t kEcb[] = BCRYPT_CHAIN_MODE_ECB;
    if (!Succeeded(BCryptSetProperty(algorithm_.get(), BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kEcb)),
                                     sizeof kEcb, 0)) ||
        !memory_.Make(algorithm_.get())) {
      return false;
    }
    return Succeeded(BCryptGenerateSymmetricKey(algorithm_.get(), &key_, memory_.bytes.get(),
                                                memory_.size, const_cast<PUCHAR>(key),
                                                kAes128KeyBytes, 0));
  }

  bool EncryptBlock(const uint8_t* in, uint8_t* out) noexcept override {
    uint8_t block[kAesBlockBytes];
    for (size_t i = 0; i < kAesBlockBytes; ++i) block[i] = in[i];
    ULONG written = 0;
    const bool ok = Succeeded(BCryptEncrypt(key_, block, kAesBlockBytes, nullptr, nullptr, 0, out,
                                            kAesBlockBytes, &written, 0)) &&
                    written == kAesBlockBytes;
    WipeSrtpBytes(block, sizeof block);
    return ok;
  }

 private:
  // Declared first, so that it goes last: the key is destroyed, then its
  // memory wiped, then the provider closed.
  AlgorithmPtr algorithm_;
  ObjectMemory memory_;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

class CngHmac final : public SrtpHmac {
 public:
  ~CngHmac() override {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
  }

  bool Open(const uint8_t* key, size_t size) {
    algorithm_ = OpenAlgorithm(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!algorithm_ || !memory_.Make(algorithm_.get())) return false;
    // Reusable: finishing a hash starts the next under the same key, so no
    // packet makes a hash object.
    return Succeeded(BCryptCreateHash(algorithm_.get(), &hash_, memory_.bytes.get(), memory_.size,
                                      const_cast<PUCHAR>(key), static_cast<ULONG>(size),
                                      BCRYPT_HASH_REUSABLE_FLAG));
  }

  bool Sign(const SrtpBytes* parts, size_t count, uint8_t* out) noexcept override {
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
      ok = Succeeded(BCryptHashData(hash_, const_cast<PUCHAR>(parts[i].data),
                                    static_cast<ULONG>(parts[i].size), 0));
    }
    // Finished even after a failure, so that the next message starts clean.
    const bool finished = Succeeded(BCryptFinishHash(hash_, out, kSha1Bytes, 0));
    return ok && finished;
  }

 private:
  AlgorithmPtr algorithm_;
  ObjectMemory memory_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<SrtpAes> CngPrimitives::MakeAes(const uint8_t* key) noexcept {
  std::unique_ptr<CngAes> aes(new (std::nothrow) CngAes);
  if (!aes || !aes->Open(key)) return nullptr;
  return aes;
}

std::unique_ptr<SrtpHmac> CngPrimitives::MakeHmac(const uint8_t* key, size_t size) noexcept {
  std::unique_ptr<CngHmac> hmac(new (std::nothrow) CngHmac);
  if (!hmac || !hmac->Open(key, size)) return nullptr;
  return hmac;
}

SrtpPrimitives* SystemSrtpPrimitives() {
  static CngPrimitives primitives;
  return &primitives;
}

}  // namespace audiolink
