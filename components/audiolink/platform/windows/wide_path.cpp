#include "platform/windows/wide_path.h"

#include <windows.h>

#include <cstring>

namespace audiolink {

bool WidePath(const char* path, std::wstring* out) {
  out->clear();
  const size_t length = std::strlen(path);
  if (length == 0) return true;
  if (length > 32767) return false;  // longer than any path the system takes
  const int size = static_cast<int>(length);
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, size, nullptr, 0);
  if (wide <= 0) return false;
  out->resize(static_cast<size_t>(wide));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, size, &(*out)[0], wide) == wide;
}

}  // namespace audiolink
