// What the Windows C runtime does for a console program that Linux does not:
// - an uncaught exception ends the process with the runtime's text on
//   standard error and exit status 3, flushing and unwinding nothing;
// - a write to a closed pipe is a failed write, not a fatal signal;
// - a standard stream the parent left closed is no stream at all, not the
//   number of the next file or socket opened.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace {

[[noreturn]] void TerminateAbnormally() {
  static const char text[] = "\r\nabnormal program termination\r\n";
  ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  _exit(3);
}

// Descriptor 0, 1 or 2 closed at start would be the number the next open
// file or socket gets: the component's UDP socket read as command words,
// answers written into its stats file. Each closed one is held by /dev/null
// instead, before anything else opens a file: a closed input then reads as
// its end and a closed output or error swallows what is written. Run before
// the program's other initialisers (101 is the first priority the runtime
// leaves to programs). Without /dev/null (a bare chroot) the reading end of
// a pipe whose writer is gone does the same: it reads as the end, and a
// write to it fails. Failing both, the program cannot start safely.
__attribute__((constructor(101))) void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, as every one below it is open.
    int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    int ends[2];
    if (held < 0 && pipe(ends) == 0) {
      held = ends[0];
      close(ends[1]);
    }
    if (held != fd) TerminateAbnormally();
  }
}

struct RuntimeSetup {
  RuntimeSetup() {
    std::set_terminate(TerminateAbnormally);
    signal(SIGPIPE, SIG_IGN);
  }
};

const RuntimeSetup runtimeSetup;

}  // namespace
