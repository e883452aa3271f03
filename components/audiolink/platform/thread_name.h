// Naming the calling thread, so that a look at the process's threads (and
// the benchmark) tells the component's apart: audiolink-tx, audiolink-rxnet,
// audiolink-play, audiolink-stats.
//
// Called by the thread to be named, as it starts; no state. One
// implementation per system (platform/linux/thread_name.cpp;
// platform/windows/thread_name.cpp: SetThreadDescription where Windows has
// it, Windows 10 and later, and false elsewhere).
#pragma once

#include <cstddef>

namespace audiolink {

// The longest name every system keeps whole (Linux: 15 bytes).
constexpr size_t kMaxThreadName = 15;

// Names the calling thread. name: at most kMaxThreadName bytes, not null.
// False when the system refuses it (a longer name among the reasons); the
// thread then keeps the name it had, which costs nothing but the look.
bool NameThisThread(const char* name);

}  // namespace audiolink
