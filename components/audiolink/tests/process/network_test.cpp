// B behind a relay that misbehaves, and strangers writing to B's port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>

#include "crafted_packets.h"
#include "pair.h"
#include "udp_relay.h"
#include "wav_tools.h"

namespace {

constexpr double kTone = 440;
constexpr double kOther = 1000;
constexpr double kAmplitude = 8000;

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.directory = MakeTempDirectory();
    run_.capturePath = run_.directory + "/tone.wav";
    ASSERT_TRUE(WriteToneWav(run_.capturePath, kTone, kAmplitude, 20));
    run_.bPort = FreePort();
  }
  void TearDown() override {
    StopRelay(&relay_);
    if (!HasFailure()) std::filesystem::remove_all(run_.directory);
  }
  // A sends to the relay, B takes the relay's sending socket for A.
  void StartRelayBetween(const RelayFaults& faults, InjectFn inject = {}) {
    ASSERT_TRUE(StartRelay(&relay_, run_.bPort, faults, std::move(inject)));
    run_.aTarget = "127.0.0.1:" + std::to_string(relay_.portFromA);
    run_.bTarget = "127.0.0.1:" + std::to_string(relay_.portToB);
  }
  // beforeRelayStops joins any thread of the test that sends from the
  // relay's socket, which StopRelay closes.
  void Run(const std::function<void()>& beforeRelayStops = {}) {
    const bool ran = RunPair(&run_);
    if (beforeRelayStops) beforeRelayStops();
    StopRelay(&relay_);
    ASSERT_TRUE(ran);
    EXPECT_EQ(run_.aExit, 0);
    EXPECT_EQ(run_.bExit, 0);
    ASSERT_FALSE(run_.output.empty());
  }
  double Stat(const char* name) { return run_.bStats[name]; }
  // The longest run of 25 ms windows in [from, to) that are all but silent
  // (concealment keeps sound going, with the tone's phase shifted: energy,
  // not the tone, tells a gap). Windows where the machine stood still, or
  // just after, do not count.
  int LongestGap(double from, double to) {
    int longest = 0, current = 0;
    for (double t = from; t + 0.025 <= to; t += 0.025) {
      if (StalledBetween(run_, t - 0.1, t + 0.025)) {
        current = 0;
        continue;
      }
      const size_t begin = OutputIndex(run_, t);
      const double rms = Rms(run_.output, begin, OutputIndex(run_, t + 0.025) - begin);
      current = rms < kAmplitude / std::sqrt(2.0) / 20 ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    return longest;
  }
  PairRun run_;
  UdpRelay relay_;
};

void SendTo(int fd, int port, const Datagram& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Junk and a foreign stream from B's peer's own address, and a stranger's
// well-formed stream from another port: B counts each and plays only A.
TEST_F(NetworkTest, JunkAndStrangersChangeNothing) {
  const std::vector<JunkCase> junk = JunkCases();
  const std::vector<Datagram> foreign = TonePackets(kOther, 50, 0xF0F0F0F0, 300);
  const std::vector<Datagram> stranger = TonePackets(kOther, 60, 0x0BADCAFE, 900);
  // The relay thread's alone until it is stopped.
  size_t junkSent = 0, foreignSent = 0;
  int passed = 0;
  // Only once B has locked onto A's stream.
  StartRelayBetween(RelayFaults{}, [&](const Datagram&, std::vector<Datagram>* extra) {
    if (++passed < 25) return;
    if (junkSent < junk.size()) extra->push_back(junk[junkSent++].bytes);
    if (foreignSent < foreign.size()) extra->push_back(foreign[foreignSent++]);
  });
  std::thread strangerThread([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    SleepMs(700);
    for (const Datagram& packet : stranger) {
      SendTo(fd, run_.bPort, packet);
      SleepMs(20);
    }
    close(fd);
  });
  run_.runMs = 3500;
  Run();
  strangerThread.join();
  ASSERT_EQ(junkSent, junk.size());
  ASSERT_EQ(foreignSent, foreign.size());
  EXPECT_EQ(Stat("junk"), static_cast<double>(junk.size()));
  EXPECT_EQ(Stat("foreign"), static_cast<double>(foreign.size()));
  EXPECT_EQ(Stat("stranger"), static_cast<double>(stranger.size()));
  // The relay neither drops nor reorders: however the machine stalls, each
  // packet comes in order, so none is missing at its turn.
  EXPECT_EQ(Stat("received"), relay_.counts.forwarded);
  EXPECT_EQ(Stat("lost"), 0);
  EXPECT_EQ(LongestGap(0.8, 3.3), 0);
  EXPECT_LT(NarrowLevelBetween(run_, kOther, 0, 4), 5);
}

// A's packet with its sequence number and timestamp moved on, carrying
// another tone: what a forger with a raw socket sends from A's address and
// port with A's SSRC.
Datagram Forged(const Datagram& real, const Datagram& other, int sequenceAhead,
                int64_t timestampAhead) {
  Datagram forged = other;
  const auto sequence = static_cast<uint16_t>((real[2] << 8 | real[3]) + sequenceAhead);
  const auto timestamp = static_cast<uint32_t>(
      (uint32_t{real[4]} << 24 | uint32_t{real[5]} << 16 | uint32_t{real[6]} << 8 | real[7]) +
      sequenceAhead * 960 + timestampAhead);
  forged[2] = static_cast<uint8_t>(sequence >> 8);
  forged[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) {
    forged[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    forged[8 + i] = real[8 + i];  // A's SSRC
  }
  return forged;
}

// One forged packet at a time, each far off in sequence or time: B keeps
// playing A without a gap, never plays the forger, and counts each as a
// jump never confirmed.
TEST_F(NetworkTest, ForgedJumpsInTheSendersStreamChangeNothing) {
  const std::vector<Datagram> other = TonePackets(kOther, 3, 0x0BADCAFE, 100);
  struct Jump {
    int sequenceAhead;
    int64_t timestampAhead;
  };
  const Jump jumps[] = {{30000, 0}, {200, 0}, {-3000, 0}, {1, 5 * 48000}};
  size_t forged = 0;
  int passed = 0;
  // The relay thread's alone until it is stopped; from 0.5 s on, one every
  // half second, right after A's packet.
  StartRelayBetween(RelayFaults{}, [&](const Datagram& real, std::vector<Datagram>* extra) {
    if (++passed % 25 != 0 || forged == std::size(jumps)) return;
    const Jump& jump = jumps[forged++];
    extra->push_back(Forged(real, other[0], jump.sequenceAhead, jump.timestampAhead));
  });
  run_.runMs = 3500;
  Run();
  ASSERT_EQ(forged, std::size(jumps));
  EXPECT_EQ(Stat("unconfirmed"), static_cast<double>(std::size(jumps)));
  EXPECT_EQ(Stat("late"), 0);
  EXPECT_EQ(LongestGap(0.8, 3.3), 0);
  EXPECT_LT(NarrowLevelBetween(run_, kOther, 0, 4), 5);
}

struct FaultCase {
  const char* name;
  RelayFaults faults;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class LossyRelayTest : public NetworkTest, public ::testing::WithParamInterface<FaultCase> {};

// B's counters tell what the relay did, and loss shows as concealment, not
// as gaps.
TEST_P(LossyRelayTest, CountersMatchTheRelayAndNoGapsShow) {
  StartRelayBetween(GetParam().faults);
  run_.runMs = 6000;
  Run();
  const RelayCounts& relay = relay_.counts;
  ASSERT_GT(relay.dropped, 0);
  EXPECT_EQ(Stat("duplicated"), relay.duplicated);
  EXPECT_EQ(Stat("received") + Stat("late"), relay.forwarded);
  // Drops at the very end (or before the first packet) leave no later
  // packet to show them.
  EXPECT_NEAR(Stat("lost"), relay.dropped + Stat("late"), 3);
  // A steady tone carries FEC only until the encoder takes it for
  // background, so how many losses FEC rebuilt depends on where they fell;
  // the virtual-time suite counts that exactly.
  EXPECT_LE(Stat("fec"), Stat("lost"));
  EXPECT_GE(Stat("concealed"), Stat("lost") - Stat("fec"));
  // Concealment fades over a few frames at most: no 50 ms of near-silence.
  EXPECT_LE(LongestGap(1.0, 5.8), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, LossyRelayTest,
                         ::testing::Values(FaultCase{"loss5", {0.05, 0.03, 0.05, 30, 10, 5}},
                                           FaultCase{"loss20", {0.20, 0.05, 0.10, 30, 20, 20}}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return info.param.name;
                         });

// A sender that starts over with a new SSRC is taken once the old stream has
// been silent for the re-lock time (1 s), not before.
TEST_F(NetworkTest, NewStreamIsTakenAfterTheOldFallsSilent) {
  const std::vector<Datagram> next = TonePackets(kOther, 150, 0x00C0FFEE, 5000);
  // Counted on the relay thread, waited for on the newcomer's.
  std::atomic<int> passed{0};
  StartRelayBetween(RelayFaults{}, [&](const Datagram&, std::vector<Datagram>*) { ++passed; });
  run_.steps = {{1200, 'A', "StopTX"}};
  run_.runMs = 4500;
  // The newcomer sends from the relay's own socket (B's target): the same
  // address and port, another SSRC. 1.3 s after A's first packet passed the
  // relay, so while A's stream (stopped at 1.2 s) is not yet 1 s silent.
  const int fromPeer = relay_.toB;
  size_t sent = 0;
  std::thread newcomer([&] {
    const int64_t giveUp = NowNs() + 20000000000;
    while (passed.load() < 1 && NowNs() < giveUp) SleepMs(5);
    SleepMs(1300);
    const int64_t start = NowNs();
    for (; sent < next.size(); ++sent) {
      while (NowNs() < start + static_cast<int64_t>(sent) * 20000000) SleepMs(1);
      SendTo(fromPeer, run_.bPort, next[sent]);
    }
  });
  Run([&] { newcomer.join(); });
  ASSERT_EQ(sent, next.size());
  const double stopped = SentAt(run_, 0);
  EXPECT_GT(Stat("foreign"), 0);
  // A's last packet left at or after the word, and B takes the newcomer 1 s
  // after that at the earliest: a stall can only make it later.
  EXPECT_LT(NarrowLevelBetween(run_, kOther, 0, stopped + 0.9), 5);
  EXPECT_NEAR(LevelBetween(run_, kOther, stopped + 1.4, 4.2), kAmplitude, kAmplitude * 0.15);
}

}  // namespace
