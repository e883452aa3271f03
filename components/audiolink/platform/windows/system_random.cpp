// Windows' side of platform/system_random.h: CNG's system RNG (bcrypt.dll,
// Windows 7 and later for BCRYPT_USE_SYSTEM_PREFERRED_RNG), no algorithm
// handle to open or keep.
#include "platform/system_random.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

namespace audiolink {

bool SystemRandomBytes(void* out, size_t size) {
  if (size > kMaxRandomBytes) return false;
  if (size == 0) return true;
  const NTSTATUS status = BCryptGenRandom(
      nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return BCRYPT_SUCCESS(status);
}

}  // namespace audiolink
