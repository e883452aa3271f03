#include "net/name_lookup.h"

#include "hresults.h"

namespace audiolink {

HRESULT ResolveWithin(NameLookup* lookup, Clock* clock, const TargetText& target, int64_t limitNs,
                      Address* out) {
  if (!lookup->Start(target.host, target.port)) return kNameServerSilent;
  const int64_t deadline = clock->NowNs() + limitNs;
  for (;;) {
    const int64_t left = deadline - clock->NowNs();
    if (left <= 0) {
      lookup->Abandon();
      return kNameServerSilent;
    }
    switch (lookup->Wait(left, out)) {
      case LookupState::kFound:
        return S_OK;
      case LookupState::kNotFound:
        return kHostNotFound;
      case LookupState::kPending:
        break;
    }
  }
}

HRESULT ResolveTarget(const TargetText& target, Address* out) {
  SystemNameLookup lookup;
  return ResolveWithin(&lookup, SystemClock(), target, kResolveLimitNs, out);
}

}  // namespace audiolink
