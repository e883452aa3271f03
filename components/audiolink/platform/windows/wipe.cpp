// Windows' side of platform/wipe.h: SecureZeroMemory, which the compiler
// keeps (a volatile write).
#include "platform/wipe.h"

#include <windows.h>

namespace audiolink {

void WipeBytes(void* data, size_t size) {
  if (size != 0) SecureZeroMemory(data, size);
}

}  // namespace audiolink
