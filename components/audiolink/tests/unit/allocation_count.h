// How many times this program's global allocator has been called: the SRTP
// transform's tests check that a packet costs no allocation.
//
// allocation_count.cpp replaces operator new for the whole program (link it
// into one test program alone). Any thread; the count is atomic.
#pragma once

#include <cstdint>

namespace audiolink {

uint64_t AllocationsSoFar();

// Whether the count sees an allocation made through operator new: without
// that, a count of zero would prove nothing.
bool AllocationsAreCounted();

}  // namespace audiolink
