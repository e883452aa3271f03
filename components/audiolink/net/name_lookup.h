// Looking the target's host up within a bound.
//
// A name server that never answers holds getaddrinfo for the resolver's
// whole timeout and retries (10 s with the usual settings), and SetTarget is
// called on the caller's control thread: so the lookup runs apart from the
// caller (NameLookup), and ResolveWithin waits for it no longer than the
// bound, then gives it up and says so (kNameServerSilent). The old target
// then stays, as after any failed SetTarget.
//
// Threads: ResolveWithin waits on the caller's thread, never longer than
// limitNs of the clock's time. The lookup itself, NameLookup, is
// platform/name_lookup.h's.
#pragma once

#include <cstdint>

#include "clock.h"
#include "net/target.h"
#include "platform/com.h"
#include "platform/name_lookup.h"

namespace audiolink {

// How long SetTarget may wait for a name.
constexpr int64_t kResolveLimitNs = 2'000'000'000;

// S_OK with the address, kHostNotFound, or kNameServerSilent when no
// answer came within limitNs (or no lookup could be started).
HRESULT ResolveWithin(NameLookup* lookup, Clock* clock, const TargetText& target, int64_t limitNs,
                      Address* out);

// SetTarget's lookup: the system's resolver on the caller's thread, waiting
// no longer than kResolveLimitNs. S_OK with the first address found,
// kHostNotFound when none, kNameServerSilent when no answer came in time.
HRESULT ResolveTarget(const TargetText& target, Address* out);

}  // namespace audiolink
