// The remote end named by SetTarget(text, port).
//
// Text forms: "name", "1.2.3.4", "::1" (a bare IPv6 address), "[::1]",
// each taking the port argument, or "name:5002", "1.2.3.4:5002",
// "[::1]:5002", whose port overrides it. Ports are 1..65535.
//
// SplitTarget is pure; looking the host up is name_lookup.h's
// (ResolveTarget).
#pragma once

#include <cstdint>
#include <string>

#include "platform/address.h"
#include "platform/com.h"

namespace audiolink {

struct TargetText {
  std::string host;
  uint16_t port;
};

// False for an empty or malformed text or when no valid port is given.
bool SplitTarget(const std::string& text, int32_t defaultPort, TargetText* out);

// The BSTR's UTF-16 as UTF-8; false for a null BSTR or unpaired surrogates.
bool Utf8FromBstr(BSTR text, std::string* out);

}  // namespace audiolink
