#include "security/srtp_key.h"

#include "platform/private_file.h"

#if !defined(_WIN32)
#endif

namespace audiolink {
namespace {

// The six bits a base64 character stands for, or -1.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Room for a key and generous trailing white space; a longer file is no key.
constexpr size_t kKeyFileMax = 256;

}  // namespace

long DecodeBase64(const char* text, size_t size, uint8_t* out, size_t capacity) {
  if (size % 4 != 0) return -1;
  size_t length = 0;
  for (size_t at = 0; at < size; at += 4) {
    const bool last = at + 4 == size;
    // Padding: only in the last group, one or two characters at its end.
    const int pad = last && text[at + 3] == '=' ? (text[at + 2] == '=' ? 2 : 1) : 0;
    uint32_t group = 0;
    for (int i = 0; i < 4; ++i) {
      const int value = i < 4 - pad ? Sextet(text[at + static_cast<size_t>(i)]) : 0;
      if (value < 0) return -1;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    const int bytes = 3 - pad;
    // The bits past the data must be zero, so that each text has one meaning.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) return -1;
    if (length + static_cast<size_t>(bytes) > capacity) return -1;
    for (int i = 0; i < bytes; ++i) out[length++] = static_cast<uint8_t>(group >> (16 - 8 * i));
  }
  return static_cast<long>(length);
}

std::string EncodeBase64(const uint8_t* bytes, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t at = 0; at < size; at += 3) {
    const size_t n = size - at < 3 ? size - at : 3;
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) group = group << 8 | (i < n ? bytes[at + i] : 0u);
    for (size_t i = 0; i < 4; ++i) {
      text += i <= n ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=';
    }
  }
  return text;
}

KeyText ParseKeyText(const char* text, size_t size, SrtpKey* out) {
  size_t end = size;
  while (end > 0 && IsSpace(text[end - 1])) --end;
  uint8_t bytes[kSrtpKeyBytes + 3];
  const WipeOnExit wipeBytes(bytes, sizeof bytes);
  const long got = DecodeBase64(text, end, bytes, sizeof bytes);
  if (got < 0) return KeyText::kNotBase64;
  if (got != static_cast<long>(kSrtpKeyBytes) || end != kSrtpKeyTextChars) {
    return KeyText::kWrongLength;
  }
  for (size_t i = 0; i < kSrtpKeyBytes; ++i) out->bytes[i] = bytes[i];
  return KeyText::kValid;
}

KeyFile KeyFileOf(PrivateFile verdict) {
  switch (verdict) {
    case PrivateFile::kRead:
      return KeyFile::kValid;
    case PrivateFile::kNotRegular:
      return KeyFile::kNotRegular;
    case PrivateFile::kOpenToOthers:
      return KeyFile::kOpenToOthers;
    case PrivateFile::kTooLarge:
      return KeyFile::kTooLong;
    case PrivateFile::kFailed:
      return KeyFile::kUnreadable;
  }
  return KeyFile::kUnreadable;
}

KeyFile ReadKeyFile(const char* path, SrtpKey* out) {
  char text[kKeyFileMax];
  const WipeOnExit wipeText(text, sizeof text);
  const PrivateFileResult read = ReadPrivateFile(path, text, sizeof text);
  if (read.verdict != PrivateFile::kRead) return KeyFileOf(read.verdict);
  SrtpKey key;
  if (ParseKeyText(text, read.bytes, &key) != KeyText::kValid) return KeyFile::kMalformed;
  *out = key;
  return KeyFile::kValid;
}

const char* KeyFileProblem(KeyFile verdict) {
  switch (verdict) {
    case KeyFile::kValid:
      return "valid";
    case KeyFile::kUnreadable:
      return "cannot be read";
    case KeyFile::kNotRegular:
      return "is not a regular file";
    case KeyFile::kOpenToOthers:
      return "is readable or writable by its group or others (chmod 600 it)";
    case KeyFile::kTooLong:
      return "holds more than a key";
    case KeyFile::kMalformed:
      return "does not hold 40 base64 characters of AES_CM_128_HMAC_SHA1_80 key and salt";
  }
  return "?";
}

}  // namespace audiolink
