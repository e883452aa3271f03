// A stream of bytes to or from a path a raw device names: a FIFO (Windows:
// a named pipe, \\.\pipe\NAME), or a regular file read as it grows or
// written at its end. What devices/raw_device.cpp asks of the system, and
// nothing it decides.
//
// Nothing here waits but WaitPipeReadable, which is bounded by its
// timeout: opening a FIFO does not wait for its partner, a read or write
// takes what is possible now. A write to a pipe whose reader went away is
// an error (kNoPeer) and nothing more: on Linux SIGPIPE is held off the
// writing thread for the write and the one it raised taken away.
//
// Lifecycle: OpenPipe fills a PipeHandle, which closes it as it goes.
// Threads: a handle is used by one thread at a time (the device's). One
// implementation per system (platform/linux/byte_pipe.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace audiolink {

#if defined(_WIN32)
using NativePipe = uintptr_t;  // HANDLE; INVALID_HANDLE_VALUE is all ones
#else
using NativePipe = int;
#endif
constexpr NativePipe kNoPipe = static_cast<NativePipe>(-1);

// Closes a pipe or file of the system; kNoPipe is ignored.
void CloseNativePipe(NativePipe pipe);

// One open pipe or file, owned: closed when the handle goes or is reset.
class PipeHandle {
 public:
  PipeHandle() = default;
  ~PipeHandle() { reset(); }
  PipeHandle(PipeHandle&& other) noexcept : native_(other.release()) {}
  PipeHandle& operator=(PipeHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  PipeHandle(const PipeHandle&) = delete;
  PipeHandle& operator=(const PipeHandle&) = delete;

  bool valid() const { return native_ != kNoPipe; }
  NativePipe get() const { return native_; }
  NativePipe release() {
    const NativePipe pipe = native_;
    native_ = kNoPipe;
    return pipe;
  }
  void reset(NativePipe pipe = kNoPipe) {
    if (native_ != kNoPipe) CloseNativePipe(native_);
    native_ = pipe;
  }

 private:
  NativePipe native_ = kNoPipe;
};

enum class PipeStatus {
  kDone,        // bytes says how many went (0 from a write: no room now)
  kWouldBlock,  // nothing to read now, or no room to write
  kNoPeer,      // nobody at the other end: a read's end of file (the
                // writer went away), a write or an open for writing with no
                // reader
  kFailed,      // another error: the handle is of no use; code says why
};

struct PipeResult {
  PipeStatus status = PipeStatus::kDone;
  size_t bytes = 0;
  int code = 0;  // kFailed: the system's error number (SystemErrorText)
};

enum class PipeOpen {
  kRead,         // an existing path
  kWriteAfresh,  // a regular file is created or emptied; a FIFO as it is
  kWriteOn,      // at the end of an existing regular file, or a FIFO
};

// Opens path without waiting, not inherited by child processes.
PipeResult OpenPipe(const char* path, PipeOpen how, PipeHandle* out);

// Whether the handle is a regular file (read on as it grows) rather than a
// pipe (whose end of file is its writer's).
bool IsRegularFile(const PipeHandle& pipe);

// Reads up to size bytes that are there now.
PipeResult ReadPipe(const PipeHandle& pipe, void* buffer, size_t size);

// Writes what of size bytes fits now.
PipeResult WritePipe(const PipeHandle& pipe, const void* data, size_t size);

// Returns when the pipe has bytes to read or its writer went away, or after
// timeoutNs at most.
void WaitPipeReadable(const PipeHandle& pipe, int64_t timeoutNs);

// Bytes written to the pipe and not yet read by its reader; 0 when the
// system cannot tell.
size_t PipeBytesPending(const PipeHandle& pipe);

}  // namespace audiolink
