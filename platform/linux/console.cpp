// Standard input and output over read(2) and write(2).
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A controller that streams commands fills the default 64 KiB pipe many
// times over, and each time both sides wait for the other: ask for 1 MiB,
// once. Only ever grows the pipe; where standard input is no pipe, or the
// system says no, nothing changes.
bool WidenInputPipe() {
  constexpr int kPipeBytes = 1 << 20;
  const int current = fcntl(STDIN_FILENO, F_GETPIPE_SZ);
  return current > 0 && current < kPipeBytes &&
         fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeBytes) >= kPipeBytes;
}

}  // namespace

int ReadStandardInput(void* buffer, int capacity) {
  static const bool widened = WidenInputPipe();
  (void)widened;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, static_cast<size_t>(capacity));
    if (got >= 0) return static_cast<int>(got);
    if (errno != EINTR) return -1;
  }
}

void WriteStandardOutput(const void* bytes, int count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t put = write(STDOUT_FILENO, next, static_cast<size_t>(count));
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    next += put;
    count -= static_cast<int>(put);
  }
}
