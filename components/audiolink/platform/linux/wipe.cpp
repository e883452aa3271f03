#include "platform/wipe.h"

#include <string.h>

namespace audiolink {

void WipeBytes(void* data, size_t size) {
  explicit_bzero(data, size);
}

}  // namespace audiolink
