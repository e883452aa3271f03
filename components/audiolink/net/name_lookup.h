// Looking the target's host up within a bound.
//
// A name server that never answers holds getaddrinfo for the resolver's
// whole timeout and retries (10 s with the usual settings), and SetTarget is
// called on the caller's control thread: so the lookup runs apart from the
// caller (NameLookup), and ResolveWithin waits for it no longer than the
// bound, then gives it up and says so (kNameServerSilent). The old target
// then stays, as after any failed SetTarget.
//
// Threads: a NameLookup is used by one thread at a time, one lookup at a
// time (Start, then Wait until it is answered or Abandon). ResolveWithin
// waits on the caller's thread, never longer than limitNs of the clock's
// time.
#pragma once

#include <cstdint>

#include "clock.h"
#include "net/target.h"
#include "platform/com.h"

namespace audiolink {

// How long SetTarget may wait for a name.
constexpr int64_t kResolveLimitNs = 2'000'000'000;

enum class LookupState {
  kPending,   // no answer yet
  kFound,     // the address is there
  kNotFound,  // the name has no IPv4 or IPv6 address, or the lookup failed
};

class NameLookup {
 public:
  // Starts looking the target up; false when no lookup can be started (the
  // system has none to spare).
  virtual bool Start(const TargetText& target) = 0;
  // Waits up to timeoutNs for the answer; may return kPending sooner.
  virtual LookupState Wait(int64_t timeoutNs, Address* out) = 0;
  // Gives up a lookup that is still pending; what it holds goes when it ends.
  virtual void Abandon() = 0;

 protected:
  ~NameLookup() = default;
};

// S_OK with the address, kHostNotFound, or kNameServerSilent when no
// answer came within limitNs (or no lookup could be started).
HRESULT ResolveWithin(NameLookup* lookup, Clock* clock, const TargetText& target, int64_t limitNs,
                      Address* out);

// SetTarget's lookup: the system's resolver on the caller's thread, waiting
// no longer than kResolveLimitNs. S_OK with the first address found,
// kHostNotFound when none, kNameServerSilent when no answer came in time.
HRESULT ResolveTarget(const TargetText& target, Address* out);

// The system's resolver (getaddrinfo_a: the lookup runs on the C library's
// own thread, so nothing of this component's code runs there). At most
// kMaxAbandoned lookups given up and still running are kept; while that many
// are, Start refuses.
constexpr int kMaxAbandoned = 8;
struct LookupRequest;
class SystemNameLookup final : public NameLookup {
 public:
  SystemNameLookup() = default;
  ~SystemNameLookup();
  SystemNameLookup(const SystemNameLookup&) = delete;
  SystemNameLookup& operator=(const SystemNameLookup&) = delete;
  bool Start(const TargetText& target) override;
  LookupState Wait(int64_t timeoutNs, Address* out) override;
  void Abandon() override;

 private:
  LookupRequest* request_ = nullptr;
};

}  // namespace audiolink
