#include "platform/windows/wide_text.h"

#include <windows.h>

#include <new>

namespace audiolink {

bool WideFromUtf8(const char* text, std::wstring* out) {
  out->clear();
  if (*text == '\0') return true;
  // Invalid sequences refused, not replaced: a path or name that is not the
  // one given must not be opened or looked up instead.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 1) return false;
  try {
    out->resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out->data(), length) != length) {
    return false;
  }
  out->resize(static_cast<size_t>(length - 1));  // without the terminating null
  return true;
}

}  // namespace audiolink
