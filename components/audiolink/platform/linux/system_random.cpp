#include "platform/system_random.h"

#include <sys/random.h>
#include <sys/types.h>

namespace audiolink {

bool SystemRandomBytes(void* out, size_t size) {
  if (size > kMaxRandomBytes) return false;
  // Up to 256 bytes come whole from one call, unless a signal cuts it
  // short; then the caller's fallback is used rather than a retry.
  return getrandom(out, size, 0) == static_cast<ssize_t>(size);
}

}  // namespace audiolink
