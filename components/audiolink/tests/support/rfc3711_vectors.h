// RFC 3711's test vectors for AES_CM_128_HMAC_SHA1_80, as tables: the
// AES-CM key stream (appendix B.2) and key derivation (B.3). Used by the
// transform's tests on Linux and by srtp_cng.exe on Windows' own CNG.
//
// Plain constant data, no platform, any thread.
#pragma once

#include <cstdint>

namespace audiolink {
namespace rfc3711 {

// B.2: the session key and the 16-byte IV the key stream starts from: the
// session salt F0F1...FD with SSRC 0 and index 0, then the block counter.
inline constexpr const char* kKeystreamKey = "2B7E151628AED2A6ABF7158809CF4F3C";
inline constexpr const char* kKeystreamIv = "F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000";

struct KeystreamBlock {
  uint32_t block;
  const char* hex;
};

inline constexpr KeystreamBlock kKeystreamBlocks[] = {
    {0x0000, "E03EAD0935C95E80E166B16DD92B4EB4"}, {0x0001, "D23513162B02D0F72A43A2FE4A5F97AB"},
    {0x0002, "41E95B3BB0A2E8DD477901E4FCA894C0"}, {0xFEFF, "EC8CDF7398607CB0F2D21675EA9EA1E4"},
    {0xFF00, "362B7C3C6773516318A077D7FC5073AE"}, {0xFF01, "6A2CC3787889374FBEB4C81B17BA6C44"},
};

// B.3: the master key and salt, and what each label derives from them: the
// cipher key, the cipher salt, and 94 bytes of the authentication key's
// key stream.
inline constexpr const char* kMasterKey = "E1F97A0D3E018BE0D64FA32C06DE4139";
inline constexpr const char* kMasterSalt = "0EC675AD498AFEEBB6960B3AABE6";

struct DerivedKey {
  uint8_t label;
  const char* hex;
};

inline constexpr DerivedKey kDerivedKeys[] = {
    {0, "C61E7A93744F39EE10734AFE3FF7A087"},
    {2, "30CBBC08863D8C85D49DB34A9AE1"},
    {1,
     "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA48F0A0ACF3C34E2359E6CDBCE"
     "E049646C43D9327AD175578EF72270986371C10C9A369AC2F94A8C5FBCDDDC25"
     "6D6E919A48B610EF17C2041E474035766B68642C59BBFC2F34DB60DBDFB2"},
};

}  // namespace rfc3711
}  // namespace audiolink
