// Reading a file that holds a secret (the SRTP key): whole, bounded, and
// only when nobody but its owner may read or change it.
//
// The path comes from the environment and may name anything: a FIFO (whose
// open would wait for a writer, holding the caller's control thread), a
// device, a directory, a file others may read. It is opened without
// waiting, judged on what was opened (not on the path, which may change
// meanwhile), and only then read: never more than the caller's buffer and
// one byte more, to tell that it is larger. What "private" means is the
// system's: Linux, no group or other permission bits; Windows, no allowed
// access to the file's data or permissions for anyone but its owner, the
// current user, SYSTEM and Administrators (platform/README.md).
//
// Any thread; no state; nothing stays open. The buffer is the caller's and
// may hold part of the file whatever the verdict: the caller wipes it.
#pragma once

#include <cstddef>

namespace audiolink {

enum class PrivateFile {
  kRead,          // read whole: bytes says how much
  kNotRegular,    // a directory, FIFO, pipe, device or socket
  kOpenToOthers,  // others than its owner may read or change it
  kTooLarge,      // more than the buffer holds
  kFailed,        // the system refused to open or read it: code says why
};

struct PrivateFileResult {
  PrivateFile verdict = PrivateFile::kFailed;
  size_t bytes = 0;  // what the buffer holds when kRead
  int code = 0;      // kFailed: the system's error number (SystemErrorText)
};

// Reads the file at path (UTF-8) into buffer, which holds capacity bytes.
PrivateFileResult ReadPrivateFile(const char* path, void* buffer, size_t capacity);

}  // namespace audiolink
