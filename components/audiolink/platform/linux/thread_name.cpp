#include "platform/thread_name.h"

#include <pthread.h>

namespace audiolink {

bool NameThisThread(const char* name) {
  return pthread_setname_np(pthread_self(), name) == 0;
}

}  // namespace audiolink
