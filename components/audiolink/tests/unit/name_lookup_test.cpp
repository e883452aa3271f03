// ResolveWithin on a scripted lookup and a clock of the test's own: a name
// server that answers at once, late, too late or never, in virtual time.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hresults.h"
#include "net/name_lookup.h"
#include "tests/support/manual_clock.h"

namespace audiolink {
namespace {

constexpr int64_t kNever = INT64_MAX;
constexpr int64_t kMs = 1'000'000;

// A lookup whose answer comes at answerAtNs after its start; until then each
// Wait sleeps its whole timeout on the clock, or at most wakeEveryNs of it
// (a wait cut short, as a signal cuts gai_suspend short).
class ScriptedLookup final : public NameLookup {
 public:
  ScriptedLookup(ManualClock* clock, int64_t answerAtNs, LookupState answer, int64_t wakeEveryNs,
                 bool starts)
      : clock_(clock),
        answerAtNs_(answerAtNs),
        answer_(answer),
        wakeEveryNs_(wakeEveryNs),
        starts_(starts) {}
  bool Start(const std::string&, uint16_t) override {
    startedAt_ = clock_->NowNs();
    return starts_;
  }
  LookupState Wait(int64_t timeoutNs, Address* out) override {
    ++waits;
    EXPECT_GT(timeoutNs, 0);
    EXPECT_FALSE(abandoned);
    const int64_t answerAt = answerAtNs_ == kNever ? kNever : startedAt_ + answerAtNs_;
    const int64_t wake = clock_->NowNs() + std::min(timeoutNs, wakeEveryNs_);
    if (answerAt <= wake) {
      clock_->SleepUntilNs(answerAt);
      if (answer_ == LookupState::kFound) {
        sockaddr_in four{};
        four.sin_family = AF_INET;
        four.sin_port = htons(5002);
        inet_pton(AF_INET, "192.0.2.7", &four.sin_addr);
        std::memcpy(&out->storage, &four, sizeof four);
        out->length = sizeof four;
      }
      return answer_;
    }
    clock_->SleepUntilNs(wake);
    return LookupState::kPending;
  }
  void Abandon() override { abandoned = true; }
  int waits = 0;
  bool abandoned = false;

 private:
  ManualClock* clock_;
  int64_t answerAtNs_;
  LookupState answer_;
  int64_t wakeEveryNs_;
  bool starts_;
  int64_t startedAt_ = 0;
};

TEST(NameLookup, ResolveWaitsNoLongerThanTheLimit) {
  const struct {
    const char* name;
    int64_t answerAtNs;
    LookupState answer;
    int64_t wakeEveryNs;
    bool starts;
    HRESULT result;
    int64_t tookNs;
    bool abandoned;
  } cases[] = {
      {"found at once", 0, LookupState::kFound, kNever, true, S_OK, 0, false},
      {"no such name", 300 * kMs, LookupState::kNotFound, kNever, true, kHostNotFound, 300 * kMs,
       false},
      {"found just in time", 1999 * kMs, LookupState::kFound, kNever, true, S_OK, 1999 * kMs,
       false},
      {"found at the limit", 2000 * kMs, LookupState::kFound, kNever, true, S_OK, 2000 * kMs,
       false},
      {"found too late", 2001 * kMs, LookupState::kFound, kNever, true, kNameServerSilent,
       2000 * kMs, true},
      {"never answered", kNever, LookupState::kFound, kNever, true, kNameServerSilent, 2000 * kMs,
       true},
      {"never answered, waits cut short", kNever, LookupState::kFound, 7 * kMs, true,
       kNameServerSilent, 2000 * kMs, true},
      {"found between short waits", 1500 * kMs, LookupState::kFound, 7 * kMs, true, S_OK,
       1500 * kMs, false},
      {"no lookup to spare", 0, LookupState::kFound, kNever, false, kNameServerSilent, 0, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ManualClock clock(1'000'000'000);
    ScriptedLookup lookup(&clock, test.answerAtNs, test.answer, test.wakeEveryNs, test.starts);
    const TargetText target{"peer.example", 5002};
    Address address{};
    const int64_t before = clock.NowNs();
    EXPECT_EQ(ResolveWithin(&lookup, &clock, target, kResolveLimitNs, &address), test.result);
    EXPECT_EQ(clock.NowNs() - before, test.tookNs);
    EXPECT_EQ(lookup.abandoned, test.abandoned);
    if (test.result == S_OK) {
      EXPECT_EQ(address.storage.ss_family, AF_INET);
    }
    if (!test.starts) {
      EXPECT_EQ(lookup.waits, 0);
    }
  }
}

// The system's lookup on names that need no name server: numeric addresses
// and localhost (from the hosts file).
TEST(NameLookup, SystemLookupFindsNumericAndLocalNames) {
  const struct {
    const char* host;
    int family;
  } cases[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}, {"localhost", 0}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.host);
    SystemNameLookup lookup;
    Address address{};
    ASSERT_EQ(ResolveWithin(&lookup, SystemClock(), TargetText{test.host, 5002}, kResolveLimitNs,
                            &address),
              S_OK);
    if (test.family != 0) {
      EXPECT_EQ(address.storage.ss_family, test.family);
    }
    const uint16_t port = address.storage.ss_family == AF_INET
                              ? reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port
                              : reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port;
    EXPECT_EQ(ntohs(port), 5002);
  }
}

}  // namespace
}  // namespace audiolink
