// Windows' side of platform/regular_file.h. The path (UTF-8) is opened with
// CreateFileW, which never waits for a partner as a FIFO's open does: a
// named pipe with no free instance fails at once (ERROR_PIPE_BUSY). The
// handle is then judged: a disk file that is neither a directory nor a
// device is taken, and given to the C runtime as a descriptor (_open_osfhandle),
// so that the contract's int and FILE* are the CRT's own.
//
// Others may read, write, rename or delete the file while it is open (all
// three FILE_SHARE flags): the log can be read or rotated while it is
// written, as on Linux. Descriptors and streams are binary, so that the
// log and the stats line have the same bytes as on Linux (no \r added).
#include "platform/regular_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/windows/wide_text.h"

namespace audiolink {
namespace {

// The C library's number for a failed call's system error.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_PIPE_BUSY:
      return EBUSY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Closes a handle, keeping errno as the failure that led here set it.
void CloseKeepingErrno(HANDLE handle, int error) {
  CloseHandle(handle);
  errno = error;
}

bool IsRegular(HANDLE handle) {
  // Pipes and character devices (NUL, CON, COM1) are not disk files; a
  // directory or a volume opened as one is.
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  return (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace

int OpenRegularFile(const char* path, FileAccess access) {
  std::wstring widePath;
  if (path == nullptr || !WideFromUtf8(path, &widePath) || widePath.empty()) {
    errno = EINVAL;
    return -1;
  }
  DWORD rights = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  DWORD disposition = OPEN_ALWAYS;
  int crtFlags = _O_BINARY | _O_NOINHERIT;
  switch (access) {
    case FileAccess::kRead:
      rights |= GENERIC_READ;
      disposition = OPEN_EXISTING;
      crtFlags |= _O_RDONLY;
      break;
    case FileAccess::kRewrite:
      // Emptied only once it is known to be a regular file (below).
      rights |= GENERIC_WRITE;
      crtFlags |= _O_WRONLY;
      break;
    case FileAccess::kAppend:
      // Append data alone: every write lands at the end, whoever else
      // writes too, as with O_APPEND.
      rights |= FILE_APPEND_DATA;
      crtFlags |= _O_WRONLY | _O_APPEND;
      break;
  }
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.bInheritHandle = FALSE;  // no child process gets it
  // Backup semantics: a directory opens (for reading) and is then refused
  // with EINVAL, as on Linux, rather than as "access denied".
  HANDLE handle = CreateFileW(
      widePath.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  if (!IsRegular(handle)) {
    CloseKeepingErrno(handle, EINVAL);
    return -1;
  }
  if (access == FileAccess::kRewrite) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
      CloseKeepingErrno(handle, ErrnoOf(GetLastError()));
      return -1;
    }
  }
  // The descriptor owns the handle from here: _close closes both.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
  if (fd < 0) {
    CloseKeepingErrno(handle, EMFILE);
    return -1;
  }
  return fd;
}

std::FILE* OpenRegularFileStream(const char* path, FileAccess access) {
  const int fd = OpenRegularFile(path, access);
  if (fd < 0) return nullptr;
  const char* mode = access == FileAccess::kRead      ? "rb"
                     : access == FileAccess::kRewrite ? "wb"
                                                      : "ab";
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace audiolink
