#include "platform/private_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/private_mode.h"

namespace audiolink {
namespace {

PrivateFileResult Failed(int code) {
  PrivateFileResult result;
  result.verdict = PrivateFile::kFailed;
  result.code = code;
  return result;
}

PrivateFileResult Refused(PrivateFile verdict) {
  PrivateFileResult result;
  result.verdict = verdict;
  return result;
}

// Reads on until size bytes or the end, retrying an interrupted read.
// The bytes read, or -1 (errno says why).
ssize_t ReadUpTo(int fd, char* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

PrivateFileResult ReadOpened(int fd, char* buffer, size_t capacity) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return Failed(errno);
  const PrivateFile verdict = JudgePrivateFileMode(status.st_mode);
  if (verdict != PrivateFile::kRead) return Refused(verdict);
  const ssize_t got = ReadUpTo(fd, buffer, capacity);
  if (got < 0) return Failed(errno);
  // One byte more tells a file larger than the buffer.
  char beyond = 0;
  const ssize_t more = ReadUpTo(fd, &beyond, 1);
  explicit_bzero(&beyond, sizeof beyond);
  if (more < 0) return Failed(errno);
  if (more > 0) return Refused(PrivateFile::kTooLarge);
  PrivateFileResult result;
  result.verdict = PrivateFile::kRead;
  result.bytes = static_cast<size_t>(got);
  return result;
}

}  // namespace

PrivateFile JudgePrivateFileMode(unsigned mode) {
  if (!S_ISREG(mode)) return PrivateFile::kNotRegular;
  if ((mode & (S_IRWXG | S_IRWXO)) != 0) return PrivateFile::kOpenToOthers;
  return PrivateFile::kRead;
}

PrivateFileResult ReadPrivateFile(const char* path, void* buffer, size_t capacity) {
  // Non-blocking, so that a FIFO cannot hold the caller; it is refused once
  // open.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  const PrivateFileResult result = ReadOpened(fd, static_cast<char*>(buffer), capacity);
  close(fd);
  return result;
}

}  // namespace audiolink
