#include "module_count.h"

#include <atomic>

namespace audiolink {
namespace {

std::atomic<long> uses{0};

}  // namespace

void CountModuleUse(int change) {
  uses.fetch_add(change);
}

bool ModuleInUse() {
  return uses.load() > 0;
}

}  // namespace audiolink
