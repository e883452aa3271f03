// The system's side of platform/byte_pipe.h: a named pipe (\\.\pipe\NAME,
// whose server is the program at the other end) opened as its client with
// CreateFileW and set not to wait (PIPE_NOWAIT), or a regular file.
// Reading peeks first, so that a file or pipe never holds the thread.
#include "platform/byte_pipe.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace audiolink {
namespace {

// kNoPipe is INVALID_HANDLE_VALUE, (HANDLE)-1, as an integer.

constexpr DWORD kChunkMax = 65536;  // the most one call moves
constexpr DWORD kPeekEveryMs = 5;   // how often a wait looks at a pipe

HANDLE Native(const PipeHandle& pipe) {
  return reinterpret_cast<HANDLE>(pipe.get());
}

PipeResult Failed(PipeStatus status, DWORD code) {
  PipeResult result;
  result.status = status;
  result.code = static_cast<int>(code);
  return result;
}

bool IsPipePath(const std::wstring& path) {
  return path.compare(0, 9, L"\\\\.\\pipe\\") == 0;
}

bool IsPipe(HANDLE handle) {
  return GetFileType(handle) == FILE_TYPE_PIPE;
}

}  // namespace

void CloseNativePipe(NativePipe pipe) {
  if (pipe != kNoPipe) CloseHandle(reinterpret_cast<HANDLE>(pipe));
}

PipeResult OpenPipe(const char* path, PipeOpen how, PipeHandle* out) {
  std::wstring wide;
  if (!WideFromUtf8(path, &wide) || wide.empty()) {
    return Failed(PipeStatus::kFailed, ERROR_INVALID_NAME);
  }
  const bool pipe = IsPipePath(wide);
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (how == PipeOpen::kWriteAfresh) {
    access = GENERIC_WRITE;
    if (!pipe) disposition = CREATE_ALWAYS;
  } else if (how == PipeOpen::kWriteOn) {
    access = FILE_APPEND_DATA | SYNCHRONIZE;
  }
  // A pipe's end sets its own mode (PIPE_NOWAIT); FILE_APPEND_DATA would
  // ask a pipe for a new instance.
  if (pipe)
    access = (how == PipeOpen::kRead ? GENERIC_READ : GENERIC_WRITE) | FILE_WRITE_ATTRIBUTES;
  const HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // No server, or every instance taken: nobody there now. Opening never
    // waits for one (WaitNamedPipe would).
    const bool nobody = pipe && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY);
    return Failed(nobody && how != PipeOpen::kRead ? PipeStatus::kNoPeer : PipeStatus::kFailed,
                  error);
  }
  if (IsPipe(handle)) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(handle, &mode, nullptr, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return Failed(PipeStatus::kFailed, error);
    }
  }
  out->reset(reinterpret_cast<NativePipe>(handle));
  return PipeResult{};
}

bool IsRegularFile(const PipeHandle& pipe) {
  return pipe.valid() && GetFileType(Native(pipe)) == FILE_TYPE_DISK;
}

PipeResult ReadPipe(const PipeHandle& pipe, void* buffer, size_t size) {
  const HANDLE handle = Native(pipe);
  DWORD want = size > kChunkMax ? kChunkMax : static_cast<DWORD>(size);
  if (IsPipe(handle)) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD error = GetLastError();
      return Failed(error == ERROR_BROKEN_PIPE ? PipeStatus::kNoPeer : PipeStatus::kFailed, error);
    }
    if (available == 0) return Failed(PipeStatus::kWouldBlock, ERROR_NO_DATA);
    if (available < want) want = available;
  }
  DWORD got = 0;
  if (!ReadFile(handle, buffer, want, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NO_DATA) return Failed(PipeStatus::kWouldBlock, error);
    if (error == ERROR_BROKEN_PIPE) return Failed(PipeStatus::kNoPeer, error);
    return Failed(PipeStatus::kFailed, error);
  }
  PipeResult result;
  // A regular file's end.
  if (got == 0 && want > 0) result.status = PipeStatus::kNoPeer;
  result.bytes = got;
  return result;
}

PipeResult WritePipe(const PipeHandle& pipe, const void* data, size_t size) {
  const DWORD want = size > kChunkMax ? kChunkMax : static_cast<DWORD>(size);
  DWORD done = 0;
  // PIPE_NOWAIT: a full pipe takes what fits, maybe nothing.
  if (!WriteFile(Native(pipe), data, want, &done, nullptr)) {
    const DWORD error = GetLastError();
    // The reader closed its end (ERROR_NO_DATA: the pipe is being closed).
    const bool gone =
        error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
    return Failed(gone ? PipeStatus::kNoPeer : PipeStatus::kFailed, error);
  }
  PipeResult result;
  result.bytes = done;
  return result;
}

void WaitPipeReadable(const PipeHandle& pipe, int64_t timeoutNs) {
  if (!pipe.valid() || timeoutNs <= 0) return;
  const HANDLE handle = Native(pipe);
  // No wait on a pipe's bytes without overlapped reads: looked at every few
  // milliseconds until the timeout.
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>((timeoutNs + 999999) / 1000000);
  for (;;) {
    DWORD available = 0;
    if (!IsPipe(handle) || !PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) ||
        available > 0) {
      return;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return;
    Sleep(static_cast<DWORD>(until - now < kPeekEveryMs ? until - now : kPeekEveryMs));
  }
}

size_t PipeBytesPending(const PipeHandle&) {
  // A client cannot see what of its writes the server has not read.
  return 0;
}

}  // namespace audiolink
