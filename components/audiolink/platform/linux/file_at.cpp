#include "platform/file_at.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace audiolink {

FileAtResult ReadFileAt(int fd, void* buffer, size_t count, uint64_t offset) {
  FileAtResult result;
  auto* bytes = static_cast<char*>(buffer);
  while (result.bytes < count) {
    const ssize_t got = pread(fd, bytes + result.bytes, count - result.bytes,
                              static_cast<off_t>(offset + result.bytes));
    if (got < 0) {
      result.code = errno;
      break;
    }
    if (got == 0) break;
    result.bytes += static_cast<uint64_t>(got);
  }
  return result;
}

FileAtResult WriteFileAt(int fd, const void* bytes, size_t count, uint64_t offset) {
  FileAtResult result;
  const auto* from = static_cast<const char*>(bytes);
  while (result.bytes < count) {
    const ssize_t put = pwrite(fd, from + result.bytes, count - result.bytes,
                               static_cast<off_t>(offset + result.bytes));
    if (put < 0) {
      result.code = errno;
      break;
    }
    if (put == 0) break;
    result.bytes += static_cast<uint64_t>(put);
  }
  return result;
}

int64_t FileLength(int fd, int* code) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *code = errno;
    return -1;
  }
  return static_cast<int64_t>(status.st_size);
}

void CloseFile(int fd) {
  close(fd);
}

}  // namespace audiolink
