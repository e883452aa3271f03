// Replacing a file's contents whole, privately: the SDP file.
//
// The new contents go to a fresh temporary file beside path, created for
// its owner alone, which is then renamed over path. So nothing is written
// through whatever path named before (a link, a FIFO nobody reads, another
// user's file), nothing waits, and a reader sees the old file or the new
// one whole, never a part. On any failure the temporary is removed and
// path is left as it was.
//
// Any thread; no state. Linux: mkostemp (mode 0600), write, close, rename;
// Windows: CreateFileW with a DACL for the current user alone, then
// MoveFileExW over the path.
#pragma once

#include <cstddef>

namespace audiolink {

// The step that failed.
enum class ReplaceStep {
  kNone,    // replaced
  kCreate,  // the temporary could not be made (a missing folder, no right)
  kWrite,   // its contents could not be written whole (a full disk)
  kClose,   // nor kept
  kRename,  // it could not take path's place (path is a folder)
};

struct ReplaceResult {
  ReplaceStep failed = ReplaceStep::kNone;
  int code = 0;  // the system's error number (SystemErrorText), 0 when none
  bool ok() const { return failed == ReplaceStep::kNone; }
  explicit operator bool() const { return ok(); }
};

// Replaces the file at path (UTF-8) with size bytes of data.
ReplaceResult ReplaceFilePrivately(const char* path, const void* data, size_t size);

}  // namespace audiolink
