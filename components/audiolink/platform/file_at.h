// Reads and writes at a given offset of a descriptor from
// platform/regular_file.h (the WAV files of devices/wav_own.h), without
// moving a shared file position, so that a header can be rewritten between
// writes of samples. One implementation per system (platform/linux/
// file_at.cpp: pread, pwrite, fstat; platform/windows/file_at.cpp:
// ReadFile and WriteFile at an OVERLAPPED offset on the descriptor's
// handle, GetFileSizeEx).
//
// Any thread, one caller per descriptor at a time; no state. Each call
// moves on until all is done, the file ends, a call moves nothing or one
// fails: bounded by the bytes asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audiolink {

struct FileAtResult {
  uint64_t bytes = 0;  // read or written, from the offset on
  int code = 0;        // the system's error number when a call failed (SystemErrorText)
};

// Fewer than count bytes read: the file ended there, or code says why.
FileAtResult ReadFileAt(int fd, void* buffer, size_t count, uint64_t offset);
// Fewer than count bytes written: code says why (0: the system wrote nothing).
FileAtResult WriteFileAt(int fd, const void* bytes, size_t count, uint64_t offset);
// The file's length in bytes, or -1 (code says why).
int64_t FileLength(int fd, int* code);
// Closes a descriptor of platform/regular_file.h.
void CloseFile(int fd);

}  // namespace audiolink
