#include "platform/byte_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace audiolink {
namespace {

PipeResult Failed(int code) {
  PipeResult result;
  result.code = code;
  if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) {
    result.status = PipeStatus::kWouldBlock;
  } else if (code == EPIPE || code == ENXIO) {
    // EPIPE: the reader went away; ENXIO: opening a FIFO for writing
    // that nobody reads.
    result.status = PipeStatus::kNoPeer;
  } else {
    result.status = PipeStatus::kFailed;
  }
  return result;
}

// Holds SIGPIPE off this thread for one write and takes away the one the
// write raised, so a reader going away is an EPIPE and nothing more.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHold() {
    if (raised_ && !wasPending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

void CloseNativePipe(NativePipe pipe) {
  if (pipe != kNoPipe) close(pipe);
}

PipeResult OpenPipe(const char* path, PipeOpen how, PipeHandle* out) {
  int flags = O_NONBLOCK | O_CLOEXEC;
  switch (how) {
    case PipeOpen::kRead:
      flags |= O_RDONLY;
      break;
    case PipeOpen::kWriteAfresh:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case PipeOpen::kWriteOn:
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  // A FIFO opened for reading without a writer opens at once; for writing
  // without a reader it fails (ENXIO). Either way nothing waits.
  const int fd = open(path, flags, 0644);
  if (fd < 0) return Failed(errno);
  out->reset(fd);
  return PipeResult{};
}

bool IsRegularFile(const PipeHandle& pipe) {
  struct stat info {};
  return pipe.valid() && fstat(pipe.get(), &info) == 0 && S_ISREG(info.st_mode);
}

PipeResult ReadPipe(const PipeHandle& pipe, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(pipe.get(), buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Only a write or an open meets its peer's absence as an error.
      PipeResult result = Failed(errno);
      if (result.status == PipeStatus::kNoPeer) result.status = PipeStatus::kFailed;
      return result;
    }
    PipeResult result;
    if (got == 0 && size > 0) result.status = PipeStatus::kNoPeer;
    result.bytes = static_cast<size_t>(got);
    return result;
  }
}

PipeResult WritePipe(const PipeHandle& pipe, const void* data, size_t size) {
  PipeSignalHold hold;
  const ssize_t done = write(pipe.get(), data, size);
  if (done < 0) {
    const int error = errno;
    if (error == EPIPE) hold.Raised();
    return Failed(error);
  }
  PipeResult result;
  result.bytes = static_cast<size_t>(done);
  return result;
}

void WaitPipeReadable(const PipeHandle& pipe, int64_t timeoutNs) {
  if (!pipe.valid() || timeoutNs <= 0) return;
  pollfd wait{pipe.get(), POLLIN, 0};
  poll(&wait, 1, static_cast<int>((timeoutNs + 999999) / 1000000));
}

size_t PipeBytesPending(const PipeHandle& pipe) {
  int queued = 0;
  if (!pipe.valid() || ioctl(pipe.get(), FIONREAD, &queued) < 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

}  // namespace audiolink
