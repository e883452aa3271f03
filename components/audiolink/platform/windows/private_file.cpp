// The system's side of platform/private_file.h: CreateFileW, a disk file
// only, its DACL judged (windows/file_security.h), ReadFile.
#include "platform/private_file.h"

#include <windows.h>

#include <string>

#include "platform/windows/file_security.h"
#include "platform/windows/wide_text.h"

namespace audiolink {
namespace {

PrivateFileResult Failed(DWORD code) {
  PrivateFileResult result;
  result.verdict = PrivateFile::kFailed;
  result.code = static_cast<int>(code);
  return result;
}

PrivateFileResult Refused(PrivateFile verdict) {
  PrivateFileResult result;
  result.verdict = verdict;
  return result;
}

// Reads on until size bytes or the end. The bytes read, or false.
bool ReadUpTo(HANDLE file, char* into, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    const size_t left = size - *got;
    const DWORD want = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!ReadFile(file, into + *got, want, &n, nullptr)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

PrivateFileResult ReadOpened(HANDLE file, char* buffer, size_t capacity) {
  // A pipe, a console, a device: no file to keep a secret in.
  if (GetFileType(file) != FILE_TYPE_DISK) return Refused(PrivateFile::kNotRegular);
  bool open = true;
  DWORD code = 0;
  if (!JudgeFileDacl(file, &open, &code)) return Failed(code);
  if (open) return Refused(PrivateFile::kOpenToOthers);
  size_t got = 0;
  if (!ReadUpTo(file, buffer, capacity, &got)) return Failed(GetLastError());
  // One byte more tells a file larger than the buffer.
  char beyond = 0;
  size_t more = 0;
  const bool read = ReadUpTo(file, &beyond, 1, &more);
  SecureZeroMemory(&beyond, sizeof beyond);
  if (!read) return Failed(GetLastError());
  if (more > 0) return Refused(PrivateFile::kTooLarge);
  PrivateFileResult result;
  result.verdict = PrivateFile::kRead;
  result.bytes = got;
  return result;
}

}  // namespace

PrivateFileResult ReadPrivateFile(const char* path, void* buffer, size_t capacity) {
  std::wstring wide;
  if (!WideFromUtf8(path, &wide)) return Failed(ERROR_INVALID_NAME);
  // Others may read it meanwhile, not change it. A named pipe without a
  // free instance fails at once (ERROR_PIPE_BUSY): nothing waits.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder opens only for backup; it is no file, as on Linux.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Refused(PrivateFile::kNotRegular);
    }
    return Failed(error);
  }
  const PrivateFileResult result = ReadOpened(file, static_cast<char*>(buffer), capacity);
  CloseHandle(file);
  return result;
}

}  // namespace audiolink
