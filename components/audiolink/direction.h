// A direction's life (TX or RX), the same for both: stopped, running, or
// ended by its thread throwing. (A device that fails does not end it: the
// thread goes on without the device and reopens it, device_watch.h.)
//
// Lifecycle: StartDirection marks the direction running BEFORE its threads
// start, so that nothing the threads do can be overwritten by the start;
// from then on only a thread of the direction moves it on, from running to
// failed (FailDirection, a compare-exchange, once), as its last act. The
// next start or stop of a failed direction joins its threads and lets its
// device go (the next start opens it anew); a stop of a running one stops
// and joins the threads and keeps the device, paused, for the next start
// (none, when the thread was without it: the next start opens it).
//
// Threads: StartDirection and StopDirection run on the caller's thread
// (the apartment's) only; `state` and `stop` are the atomics the
// direction's threads share with it. A thread body runs guarded: an
// exception leaving it ends the direction as failed, logged with its what(),
// and goes no further (no exception leaves the component).
//
// Ownership: DirectionRun owns the direction's threads; they must be joined
// (a stop, or the next start after a failure) before it is destroyed.
#pragma once

#include <atomic>
#include <thread>

#include "platform/com.h"

namespace audiolink {

struct LinkState;

enum class Direction { kStopped, kRunning, kFailed };

// TX has one thread, RX two (network and playout).
constexpr int kMaxDirectionThreads = 2;

struct DirectionRun {
  std::atomic<Direction> state{Direction::kStopped};
  // Set to end the threads: by a stop, or by a failing thread for its
  // sibling.
  std::atomic<bool> stop{false};
  std::thread threads[kMaxDirectionThreads];
};

// A direction's thread: runs until run->stop or until it calls
// FailDirection and returns.
using DirectionBody = void (*)(LinkState* link);

// What a start and a stop do that differs between TX and RX; the skeleton
// around it is StartDirection/StopDirection's.
struct DirectionOps {
  const char* name;  // "TX" or "RX", for the log
  DirectionRun* (*run)(LinkState* link);
  // Opens the device (or resumes the one kept since the last stop) and sets
  // up everything the threads use; on failure leaves nothing running and
  // the device, if any, paused.
  HRESULT (*prepare)(LinkState* link, int32_t device);
  void (*pauseDevice)(LinkState* link);
  // A failed device is done for: closed, so that the next start reopens it.
  void (*releaseDevice)(LinkState* link);
  // After the threads started, and after they stopped (logs, the RTP
  // clock).
  void (*started)(LinkState* link);
  void (*stopped)(LinkState* link);
  // A thread of the direction, as it fails (device or exception), before
  // FailDirection: what must be noted at that moment (TX: when its RTP
  // clock runs on from). May be null.
  void (*failing)(LinkState* link);
  DirectionBody bodies[kMaxDirectionThreads];
  int threadCount;
};

// Caller's thread; ops must outlive the direction's threads (a constant).
// kNotOpen before Open, E_INVALIDARG for a device index
// below -1, S_FALSE while running; else prepare's failure, E_OUTOFMEMORY
// when a thread cannot be started (nothing then runs), or S_OK.
HRESULT StartDirection(LinkState* link, const DirectionOps& ops, int32_t device);
// Caller's thread. S_OK when it ran and is now stopped; S_FALSE when it was
// stopped, or had failed (its device then let go); kNotOpen when stopped
// and not open.
HRESULT StopDirection(LinkState* link, const DirectionOps& ops);

// A direction's thread, as its last act when it cannot go on (its body
// threw): running -> failed, and the sibling thread told to stop. (A stop under
// way meanwhile finds it failed once it has joined, and says S_FALSE.)
void FailDirection(DirectionRun* run);

}  // namespace audiolink
