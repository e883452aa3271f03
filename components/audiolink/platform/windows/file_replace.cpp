// The system's side of platform/file_replace.h: a temporary beside the
// path, created new (never an existing file) with a DACL for the current
// user alone, written, then moved over the path. Not ReplaceFileW: it
// would keep the old file's permissions, whoever they let in.
#include "platform/file_replace.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/windows/file_security.h"
#include "platform/windows/wide_text.h"

namespace audiolink {
namespace {

constexpr int kNameTries = 16;

ReplaceResult Failed(ReplaceStep step, DWORD code) {
  ReplaceResult result;
  result.failed = step;
  result.code = static_cast<int>(code);
  return result;
}

// A name beside path that no other process or call of this one picks.
std::wstring TemporaryName(const std::wstring& path) {
  static std::atomic<unsigned> calls{0};
  const unsigned n = calls.fetch_add(1, std::memory_order_relaxed);
  return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
         std::to_wstring(GetTickCount()) + L"." + std::to_wstring(n);
}

bool WriteAll(HANDLE file, const char* data, size_t size, DWORD* code) {
  size_t written = 0;
  while (written < size) {
    const size_t left = size - written;
    const DWORD want = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(file, data + written, want, &n, nullptr)) {
      *code = GetLastError();
      return false;
    }
    if (n == 0) {
      *code = ERROR_DISK_FULL;
      return false;
    }
    written += n;
  }
  return true;
}

}  // namespace

ReplaceResult ReplaceFilePrivately(const char* path, const void* data, size_t size) {
  std::wstring wide;
  if (!WideFromUtf8(path, &wide) || wide.empty())
    return Failed(ReplaceStep::kCreate, ERROR_INVALID_NAME);
  PrivateSecurity security;
  if (!security.Make()) return Failed(ReplaceStep::kCreate, GetLastError());
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int i = 0; i < kNameTries && file == INVALID_HANDLE_VALUE; ++i) {
    temporary = TemporaryName(wide);
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return Failed(ReplaceStep::kCreate, GetLastError());
  ReplaceResult result;
  DWORD code = 0;
  if (!WriteAll(file, static_cast<const char*>(data), size, &code)) {
    result = Failed(ReplaceStep::kWrite, code);
  }
  if (!CloseHandle(file) && result.ok()) result = Failed(ReplaceStep::kClose, GetLastError());
  if (result.ok() && !MoveFileExW(temporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    result = Failed(ReplaceStep::kRename, GetLastError());
  }
  if (!result.ok()) DeleteFileW(temporary.c_str());
  return result;
}

}  // namespace audiolink
