// A path the component holds as UTF-8 (from the environment, as on Linux)
// in the UTF-16 the system's W calls take. Windows side only.
//
// Any thread; no state.
#pragma once

#include <string>

namespace audiolink {

// False when path is not valid UTF-8 (nothing is guessed).
bool WidePath(const char* path, std::wstring* out);

}  // namespace audiolink
