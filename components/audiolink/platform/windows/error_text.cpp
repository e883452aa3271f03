// The system's side of platform/error_text.h: FormatMessage's words for a
// GetLastError code.
#include "platform/error_text.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace audiolink {

ErrorText SystemErrorText(int code) {
  ErrorText text{};
  if (code == 0) {
    std::snprintf(text.words, sizeof text.words, "no error");
    return text;
  }
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, static_cast<DWORD>(code), 0, text.words, sizeof text.words, nullptr);
  if (length == 0) {
    std::snprintf(text.words, sizeof text.words, "system error %d", code);
    return text;
  }
  // The system ends its words with a full stop (and a line end or a
  // space); the log goes on.
  size_t end = std::strlen(text.words);
  while (end > 0 && std::strchr(" .\r\n", text.words[end - 1]) != nullptr) --end;
  text.words[end] = '\0';
  return text;
}

}  // namespace audiolink
