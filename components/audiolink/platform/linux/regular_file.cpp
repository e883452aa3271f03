#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/file_mode.h"

namespace audiolink {

FileVerdict JudgeFileMode(unsigned mode) {
  return S_ISREG(mode) ? FileVerdict::kRegular : FileVerdict::kNotRegular;
}

int OpenRegularFile(const char* path, FileAccess access) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case FileAccess::kRead:
      flags |= O_RDONLY;
      break;
    case FileAccess::kRewrite:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case FileAccess::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  // A FIFO opened for reading without a writer opens at once; for writing
  // without a reader it fails (ENXIO). Either way nothing waits.
  const int fd = open(path, flags, 0666);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || JudgeFileMode(status.st_mode) != FileVerdict::kRegular) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  const int statusFlags = fcntl(fd, F_GETFL);
  if (statusFlags < 0 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::FILE* OpenRegularFileStream(const char* path, FileAccess access) {
  const int fd = OpenRegularFile(path, access);
  if (fd < 0) return nullptr;
  const char* mode = access == FileAccess::kRead ? "r" : access == FileAccess::kRewrite ? "w" : "a";
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace audiolink
