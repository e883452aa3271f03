// The SRTP master key the link shares with its peer: AES_CM_128_HMAC_SHA1_80,
// 16 bytes of key and 14 of salt, kept in a file (AUDIOLINK_SRTP_KEY_FILE)
// as the base64 text an SDP `a=crypto` line carries after `inline:`.
//
// DecodeBase64, ParseKeyText and KeyFileOf are pure. ReadKeyFile
// reads a file from the caller's thread at Open through
// platform/private_file.h: it never blocks on a FIFO (it opens without
// blocking and takes only a regular file) and reads at most a few hundred
// bytes. Whatever held the key on the way (the file's
// text, its decoding, every SrtpKey) is wiped before they return.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/private_file.h"
#include "platform/wipe.h"

namespace audiolink {

constexpr size_t kSrtpKeyBytes = 30;      // 16 of key, then 14 of salt
constexpr size_t kSrtpKeyTextChars = 40;  // its base64 text, no padding

// Every SrtpKey is wiped when it goes, however its scope ends, so that no
// copy of the key stays behind on the stack or the heap.
struct SrtpKey {
  uint8_t bytes[kSrtpKeyBytes];
  SrtpKey() = default;
  SrtpKey(const SrtpKey&) = default;
  SrtpKey& operator=(const SrtpKey&) = default;
  ~SrtpKey() { WipeBytes(bytes, sizeof bytes); }
};

// Wipes a buffer that held key material (its text, its decoding) when the
// scope ends, however it ends.
class WipeOnExit {
 public:
  WipeOnExit(void* data, size_t size) : data_(data), size_(size) {}
  ~WipeOnExit() { WipeBytes(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  size_t size_;
};

// Standard base64 (RFC 4648 section 4): groups of four characters of
// A-Z a-z 0-9 + /, '=' padding only at the very end, and no bits set past
// the data in the last character. Anything else, white space included, is
// refused. The decoded length, or -1 when refused or longer than capacity.
long DecodeBase64(const char* text, size_t size, uint8_t* out, size_t capacity);

// The base64 text of bytes, with padding.
std::string EncodeBase64(const uint8_t* bytes, size_t size);

enum class KeyText {
  kValid,
  kNotBase64,    // a character, padding or trailing bits base64 does not allow
  kWrongLength,  // decodes, but not to 30 bytes
};

// The key file's text: exactly the 40 characters of the key, then nothing
// but white space (space, tab, CR, LF).
KeyText ParseKeyText(const char* text, size_t size, SrtpKey* out);

enum class KeyFile {
  kValid,
  kUnreadable,    // cannot be opened or read (a missing file among them)
  kNotRegular,    // a directory, FIFO, device or socket
  kOpenToOthers,  // readable or writable by its group or by others
  kTooLong,       // more text than a key and a line end can be
  kMalformed,     // ParseKeyText refused it
};

// What the platform's verdict on a private file means for the key file.
KeyFile KeyFileOf(PrivateFile verdict);

// Reads and checks the key file at path.
KeyFile ReadKeyFile(const char* path, SrtpKey* out);

// For the log.
const char* KeyFileProblem(KeyFile verdict);

}  // namespace audiolink
