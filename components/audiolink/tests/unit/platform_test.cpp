// The component's platform layer on Linux: the clocks it reads, the names it
// gives its threads, its random bytes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_random.h"
#include "platform/system_time.h"
#include "platform/thread_name.h"

namespace audiolink {
namespace {

int64_t Read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int64_t ChronoWallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each reading lies between two of the clock it stands for, so it is that
// clock (other processes' CLOCK_MONOTONIC figures compare with it).
TEST(PlatformTime, ReadingsAreTheClocksTheyNameAndNeverStepBack) {
  int64_t last = SystemMonotonicNs();
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = Read(CLOCK_MONOTONIC);
    const int64_t now = SystemMonotonicNs();
    const int64_t after = Read(CLOCK_MONOTONIC);
    ASSERT_LE(before, now);
    ASSERT_LE(now, after);
    ASSERT_GE(now, last);
    last = now;
  }
  const int64_t before = ChronoWallNs();
  const int64_t wall = SystemWallNs();
  const int64_t after = ChronoWallNs();
  EXPECT_LE(before, wall);
  EXPECT_LE(wall, after);
}

TEST(PlatformTime, SleepEndsAtTheDeadlineNeverSooner) {
  const struct {
    const char* what;
    int64_t fromNowNs;  // the deadline, from now
    bool negative;      // the deadline itself below zero: returns at once
  } cases[] = {
      {"negative", 0, true},          {"long past", -1000000000, false}, {"now", 0, false},
      {"1 ms ahead", 1000000, false}, {"20 ms ahead", 20000000, false},
  };
  for (const auto& test : cases) {
    const int64_t deadline = test.negative ? -1 : SystemMonotonicNs() + test.fromNowNs;
    SystemSleepUntilMonotonicNs(deadline);
    EXPECT_GE(SystemMonotonicNs(), deadline) << test.what;
  }
}

void Interrupted(int) {}

// A signal cuts clock_nanosleep short (EINTR); the sleep goes on to its
// deadline.
TEST(PlatformTime, SleepGoesOnAfterASignal) {
  struct sigaction action {};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    for (int i = 0; i < 10 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!done.load()) pthread_kill(sleeper, SIGUSR1);
    }
  });
  const int64_t deadline = SystemMonotonicNs() + 40000000;
  SystemSleepUntilMonotonicNs(deadline);
  const int64_t woke = SystemMonotonicNs();
  done = true;
  signaller.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(woke, deadline);
}

TEST(PlatformThreadName, NamesTheCallingThreadWhenTheSystemKeepsTheName) {
  const struct {
    const char* name;
    bool named;
  } cases[] = {
      {"audiolink-tx", true},
      {"audiolink-rxnet", true},  // kMaxThreadName bytes
      {"x", true},
      {"audiolink-rxnet2", false},  // one byte too long
  };
  for (const auto& test : cases) {
    std::string seen;
    bool named = false;
    std::thread([&] {
      char before[32] = {};
      pthread_getname_np(pthread_self(), before, sizeof before);
      named = NameThisThread(test.name);
      char after[32] = {};
      pthread_getname_np(pthread_self(), after, sizeof after);
      seen = named ? after : (std::strcmp(before, after) == 0 ? "unchanged" : after);
    }).join();
    EXPECT_EQ(named, test.named) << test.name;
    EXPECT_EQ(seen, test.named ? std::string(test.name) : std::string("unchanged")) << test.name;
  }
  EXPECT_EQ(std::strlen("audiolink-rxnet"), kMaxThreadName);
}

// Every byte asked for is written, and two draws differ (the chance that 32
// random bytes repeat is 2^-256); past the bound nothing is drawn.
TEST(PlatformRandom, FillsWhatIsAskedAndNoMore) {
  const struct {
    size_t size;
    bool drawn;
  } cases[] = {
      {0, true},
      {1, true},
      {4, true},
      {8, true},
      {kMaxRandomBytes, true},
      {kMaxRandomBytes + 1, false},
  };
  for (const auto& test : cases) {
    // A guard byte either side; one draw over zeros, one over 0xFF, so that
    // a large draw left unwritten shows as its pattern.
    std::vector<uint8_t> first(test.size + 2, 0x00);
    std::vector<uint8_t> second(test.size + 2, 0xFF);
    EXPECT_EQ(SystemRandomBytes(first.data() + 1, test.size), test.drawn) << test.size;
    EXPECT_EQ(SystemRandomBytes(second.data() + 1, test.size), test.drawn) << test.size;
    EXPECT_EQ(first.front(), 0x00);
    EXPECT_EQ(first.back(), 0x00);
    EXPECT_EQ(second.front(), 0xFF);
    EXPECT_EQ(second.back(), 0xFF);
    if (!test.drawn || test.size < 32) continue;
    const std::vector<uint8_t> a(first.begin() + 1, first.end() - 1);
    const std::vector<uint8_t> b(second.begin() + 1, second.end() - 1);
    EXPECT_NE(a, b) << test.size;
    EXPECT_NE(a, std::vector<uint8_t>(test.size, 0x00)) << test.size;
    EXPECT_NE(b, std::vector<uint8_t>(test.size, 0xFF)) << test.size;
  }
}

}  // namespace
}  // namespace audiolink
