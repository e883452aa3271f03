// What the Windows name lookup's thread calls to look one name up: the
// system's resolver, or one a check puts in its place to hold lookups
// running for as long as it likes (tests/platform-windows' platform_check
// proves the cap on given-up lookups so; no name server can be made to
// stall on demand).
//
// Threads: the resolver runs on the lookup's own thread, never the
// caller's; it is read once per lookup, at Start. Only this folder and its
// checks include this.
#pragma once

#include <cstdint>

#include "platform/address.h"
#include "platform/name_lookup.h"

namespace audiolink {

// Looks host (UTF-8) up for port; kFound with *out set, or kNotFound.
// Never kPending: it returns once it has an answer.
using LookupResolver = LookupState (*)(const char* host, uint16_t port, Address* out) noexcept;

// The system's: GetAddrInfoW, the first IPv4 or IPv6 address.
LookupState ResolveWithSystem(const char* host, uint16_t port, Address* out) noexcept;

// The resolver of lookups started from now on (null: the system's again).
void SetLookupResolver(LookupResolver resolver);

}  // namespace audiolink
