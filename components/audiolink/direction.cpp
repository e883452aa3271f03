#include "direction.h"

#include <exception>

#include "hresults.h"
#include "link_state.h"
#include "log.h"

namespace audiolink {
namespace {

// A direction's thread: the body, and whatever it throws ends the
// direction as failed instead of the process.
void RunGuarded(const DirectionOps* ops, int index, LinkState* link) noexcept {
  const char* name = ops->name;
  try {
    ops->bodies[index](link);
    return;
  } catch (const std::exception& error) {
    Log("%s thread ended by an exception: %s; %s stops until restarted", name, error.what(), name);
  } catch (...) {
    Log("%s thread ended by an unknown exception; %s stops until restarted", name, name);
  }
  if (ops->failing != nullptr) ops->failing(link);
  FailDirection(ops->run(link));
}

void JoinThreads(DirectionRun* run) {
  for (std::thread& thread : run->threads) {
    if (thread.joinable()) thread.join();
  }
}

// A failed direction: its threads joined, its device closed.
void EndFailed(LinkState* link, const DirectionOps& ops) {
  DirectionRun* run = ops.run(link);
  JoinThreads(run);
  ops.releaseDevice(link);
  run->state = Direction::kStopped;
}

}  // namespace

void FailDirection(DirectionRun* run) {
  run->stop = true;  // the sibling thread too
  Direction running = Direction::kRunning;
  run->state.compare_exchange_strong(running, Direction::kFailed);
}

HRESULT StartDirection(LinkState* link, const DirectionOps& ops, int32_t device) {
  if (!link->open) {
    Log("%s cannot start: the link is not open", ops.name);
    return kNotOpen;
  }
  if (device < -1) {
    Log("%s cannot start: %d is no device index", ops.name, static_cast<int>(device));
    return E_INVALIDARG;
  }
  DirectionRun* run = ops.run(link);
  if (run->state == Direction::kRunning) return S_FALSE;
  if (run->state == Direction::kFailed) EndFailed(link, ops);
  const HRESULT prepared = ops.prepare(link, device);
  if (FAILED(prepared)) return prepared;
  // Running before any thread is: from here only a thread moves it on.
  run->stop = false;
  run->state = Direction::kRunning;
  for (int i = 0; i < ops.threadCount; ++i) {
    try {
      run->threads[i] = std::thread(RunGuarded, &ops, i, link);
    } catch (const std::exception&) {  // no thread to spare, or no memory for it
      run->stop = true;
      JoinThreads(run);
      run->state = Direction::kStopped;
      ops.pauseDevice(link);
      Log("%s cannot start a thread", ops.name);
      return E_OUTOFMEMORY;
    }
  }
  ops.started(link);
  return S_OK;
}

HRESULT StopDirection(LinkState* link, const DirectionOps& ops) {
  DirectionRun* run = ops.run(link);
  if (run->state == Direction::kFailed) {
    EndFailed(link, ops);
    return S_FALSE;
  }
  if (run->state == Direction::kStopped) return link->open ? S_FALSE : kNotOpen;
  run->stop = true;
  JoinThreads(run);
  if (run->state == Direction::kFailed) {  // it failed meanwhile
    EndFailed(link, ops);
    return S_FALSE;
  }
  run->state = Direction::kStopped;
  ops.pauseDevice(link);
  ops.stopped(link);
  return S_OK;
}

}  // namespace audiolink
