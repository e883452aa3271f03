// Overwriting memory that held key material, in a way the compiler may not
// drop as a dead store (the buffer is about to go).
//
// No state; any thread. Valid inputs: size bytes writable at data (data may
// be null only when size is 0). One implementation per system
// (platform/linux/wipe.cpp: explicit_bzero; platform/windows/wipe.cpp:
// SecureZeroMemory).
#pragma once

#include <cstddef>

namespace audiolink {

void WipeBytes(void* data, size_t size);

}  // namespace audiolink
