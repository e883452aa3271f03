// Random bytes from the system, for what a peer must not guess or what must
// differ between sessions: the SSRC, the first sequence number and time
// stamp, the CNAME, the seed of RTCP's spread.
//
// No state; any thread. One implementation per system
// (platform/linux/system_random.cpp; platform/windows/system_random.cpp:
// CNG's system RNG).
#pragma once

#include <cstddef>

namespace audiolink {

// The most SystemRandomBytes draws at once.
constexpr size_t kMaxRandomBytes = 256;

// Fills size bytes at out (out not null, size at most kMaxRandomBytes) and
// returns true, or returns false with out's bytes unspecified: the caller
// then falls back to what it has. Once the system's pool is ready (soon
// after boot) it does not fail; before then it may wait for it.
bool SystemRandomBytes(void* out, size_t size);

}  // namespace audiolink
