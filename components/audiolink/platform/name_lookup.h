// Looking a host's name up with the system's resolver, apart from the
// caller, so that the caller can give up waiting (net/name_lookup.h's
// ResolveWithin bounds SetTarget's wait with it).
//
// Threads: a NameLookup is used by one thread at a time, one lookup at a
// time (Start, then Wait until it is answered or Abandon). The lookup runs
// on a thread of its own (Linux: the C library's, which never runs the
// component's code; Windows: ours). One implementation per system
// (platform/linux/name_lookup.cpp, platform/windows/name_lookup.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "platform/address.h"

namespace audiolink {

enum class LookupState {
  kPending,   // no answer yet
  kFound,     // the address is there
  kNotFound,  // the name has no IPv4 or IPv6 address, or the lookup failed
};

class NameLookup {
 public:
  // Starts looking host up (a name or a numeric address; port 1..65535 goes
  // into the answer); false when no lookup can be started (the system has
  // none to spare).
  virtual bool Start(const std::string& host, uint16_t port) = 0;
  // Waits up to timeoutNs for the answer; may return kPending sooner.
  virtual LookupState Wait(int64_t timeoutNs, Address* out) = 0;
  // Gives up a lookup that is still pending; what it holds goes when it ends.
  virtual void Abandon() = 0;

 protected:
  ~NameLookup() = default;
};

// The system's resolver (Linux: getaddrinfo_a, the lookup running on the C
// library's own thread; Windows: GetAddrInfoW on a thread of our own per
// lookup, as Windows 7 and Wine have no lookup that can be given up, which
// platform/windows/name_lookup.cpp explains). At most kMaxAbandoned lookups
// given up and still running are kept; while that many are, Start refuses
// (logged).
constexpr int kMaxAbandoned = 8;
struct LookupRequest;
class SystemNameLookup final : public NameLookup {
 public:
  SystemNameLookup() = default;
  ~SystemNameLookup();
  SystemNameLookup(const SystemNameLookup&) = delete;
  SystemNameLookup& operator=(const SystemNameLookup&) = delete;
  bool Start(const std::string& host, uint16_t port) override;
  LookupState Wait(int64_t timeoutNs, Address* out) override;
  void Abandon() override;

 private:
  LookupRequest* request_ = nullptr;
};

}  // namespace audiolink
