// What keeps the component's module loaded: its live objects and the
// class factory's locks. DllCanUnloadNow answers from it; the link's
// threads are joined before their object goes, so they need no count.
//
// Any thread; the counts are atomic.
#pragma once

namespace audiolink {

void CountModuleUse(int change);  // +1 or -1: an object made or gone, a lock taken or dropped
bool ModuleInUse();

}  // namespace audiolink
