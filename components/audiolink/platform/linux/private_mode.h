// The Linux implementation's verdict on the mode of a file meant to be
// private, apart so that its tests (and the key file's) can give it every
// kind of file (platform/private_file.h is what the component calls).
//
// Pure; any thread.
#pragma once

#include "platform/private_file.h"

namespace audiolink {

// Given fstat's st_mode: kRead for a regular file that only its owner may
// read, write or run; kNotRegular or kOpenToOthers otherwise.
PrivateFile JudgePrivateFileMode(unsigned mode);

}  // namespace audiolink
