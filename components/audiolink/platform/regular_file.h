// Opening a path the component reads or writes as a plain file: a WAV of a
// file device, the stats file, the log.
//
// Every such path comes from the environment and may name anything: a FIFO,
// whose open waits until a partner opens its other end (holding the thread
// that asked, the caller's control thread among them, and with it "stop"),
// a terminal or another device that may block or never end. Only a regular
// file is taken. The path is opened without waiting, checked, and only then
// set to ordinary blocking reads and writes. One implementation per system
// (platform/linux/regular_file.cpp: O_NONBLOCK, then fstat;
// platform/windows/regular_file.cpp: CreateFileW, which waits for no pipe,
// then GetFileType; the path is UTF-8 there, and the descriptor the C
// runtime's, binary).
//
// Any thread; no state. The descriptor or stream belongs to the caller.
#pragma once

#include <cstdio>

namespace audiolink {

enum class FileAccess {
  kRead,     // an existing file, read only
  kRewrite,  // written from its start: created, or emptied when it exists
  kAppend,   // written at its end: created when missing
};

// A descriptor of the regular file at path, not inherited by child
// processes, or -1 when it cannot be opened or is not a regular file (errno
// says which; EINVAL for one that is not regular).
int OpenRegularFile(const char* path, FileAccess access);

// The same, as a stdio stream (for the log and the stats line, which write
// text): null when the file cannot be opened, is not regular, or no stream
// can be made (errno says which). The caller closes it with fclose.
std::FILE* OpenRegularFileStream(const char* path, FileAccess access);

}  // namespace audiolink
