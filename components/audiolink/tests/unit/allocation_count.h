// How many times this program's global allocator has been called: the SRTP
// transform's tests check that a packet costs no allocation.
//
// allocation_count.cpp replaces operator new for the whole program (link it
// into one test program alone). Any thread; the count is atomic.
#pragma once

#include <cstdint>

namespace audiolink {

uint64_t AllocationsSoFar();

}  // namespace audiolink
