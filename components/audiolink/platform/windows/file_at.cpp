// Windows' side of platform/file_at.h. A descriptor's handle was opened
// for synchronous I/O (platform/windows/regular_file.cpp), on which
// ReadFile and WriteFile with an OVERLAPPED offset read and write there and
// return when done; the C runtime's own file position is left alone.
#include "platform/file_at.h"

#include <io.h>
#include <windows.h>

namespace audiolink {
namespace {

// One call moves at most this much, so that its count fits a DWORD.
constexpr size_t kMostPerCall = 1u << 30;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

FileAtResult ReadFileAt(int fd, void* buffer, size_t count, uint64_t offset) {
  FileAtResult result;
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    result.code = ERROR_INVALID_HANDLE;
    return result;
  }
  auto* bytes = static_cast<char*>(buffer);
  while (result.bytes < count) {
    const size_t ask = count - result.bytes < kMostPerCall ? count - result.bytes : kMostPerCall;
    OVERLAPPED at = At(offset + result.bytes);
    DWORD got = 0;
    if (!ReadFile(handle, bytes + result.bytes, static_cast<DWORD>(ask), &got, &at)) {
      const DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF) result.code = static_cast<int>(error);
      break;
    }
    if (got == 0) break;
    result.bytes += got;
  }
  return result;
}

FileAtResult WriteFileAt(int fd, const void* bytes, size_t count, uint64_t offset) {
  FileAtResult result;
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    result.code = ERROR_INVALID_HANDLE;
    return result;
  }
  const auto* from = static_cast<const char*>(bytes);
  while (result.bytes < count) {
    const size_t ask = count - result.bytes < kMostPerCall ? count - result.bytes : kMostPerCall;
    OVERLAPPED at = At(offset + result.bytes);
    DWORD put = 0;
    if (!WriteFile(handle, from + result.bytes, static_cast<DWORD>(ask), &put, &at)) {
      result.code = static_cast<int>(GetLastError());
      break;
    }
    if (put == 0) break;
    result.bytes += put;
  }
  return result;
}

int64_t FileLength(int fd, int* code) {
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER length{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &length)) {
    *code =
        handle == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : static_cast<int>(GetLastError());
    return -1;
  }
  return length.QuadPart;
}

void CloseFile(int fd) {
  _close(fd);
}

}  // namespace audiolink
