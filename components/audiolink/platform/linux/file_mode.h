// The Linux implementation's verdict on what an open descriptor names, apart
// so that its tests can give it every kind of file (platform/regular_file.h
// is what the component calls).
//
// Pure; any thread.
#pragma once

namespace audiolink {

enum class FileVerdict {
  kRegular,     // a regular file: taken
  kNotRegular,  // a FIFO, device, socket or directory: refused
};

// The verdict given fstat's st_mode.
FileVerdict JudgeFileMode(unsigned mode);

}  // namespace audiolink
