// The TX and RX paths run on a LinkState set up as Open sets it up, with
// scripted devices put in place of the configured ones: what a direction
// does when its device stalls or fails, and what it sends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "clock.h"
#include "hresults.h"
#include "link_state.h"
#include "net/rtp.h"
#include "rx_path.h"
#include "tx_path.h"

namespace audiolink {
namespace {

constexpr int kFrame = 960;

// How a scripted device fails for good: by saying so, or by throwing out of
// the direction's thread (which must end the direction, not the process).
enum class Failure { kReports, kThrows };

int Fail(Failure how) {
  if (how == Failure::kThrows) throw std::bad_alloc();
  return -1;
}

// A capture that delivers frames every millisecond, reports lost samples
// before the frames its script names, and fails for good at one read.
class ScriptedCapture final : public CaptureDevice {
 public:
  struct Script {
    int failAtRead = -1;  // the read (from 0) that fails; -1: never
    Failure failure = Failure::kReports;
    int lossAtRead = -1;  // the read before which samples were lost
    int64_t lostSamples = 0;
    std::atomic<bool>* deleted = nullptr;
    std::atomic<int>* reads = nullptr;  // counts the reads, when given
  };
  explicit ScriptedCapture(const Script& script) : script_(script) {}
  ~ScriptedCapture() override {
    if (script_.deleted != nullptr) *script_.deleted = true;
  }
  int Read(int16_t* samples, int count) override {
    const int read = reads_++;
    if (script_.reads != nullptr) *script_.reads = reads_;
    if (script_.failAtRead >= 0 && read >= script_.failAtRead) return Fail(script_.failure);
    SleepUntilNs(MonotonicNs() + 1000000);
    std::fill(samples, samples + count, int16_t{0});
    lostNow_ = read == script_.lossAtRead ? script_.lostSamples : 0;
    return count;
  }
  int64_t TakeLostSamples() override {
    const int64_t lost = lostNow_;
    lostNow_ = 0;
    return lost;
  }
  void Pause() override {}
  void Resume() override {}
  int64_t StartNs() const override { return 0; }

 private:
  Script script_;
  int reads_ = 0;
  int64_t lostNow_ = 0;
};

// A playback device ready every millisecond that fails for good at one wait.
class FailingPlayback final : public PlaybackDevice {
 public:
  FailingPlayback(int failAtWait, std::atomic<bool>* deleted, Failure failure = Failure::kReports)
      : failAtWait_(failAtWait), deleted_(deleted), failure_(failure) {}
  ~FailingPlayback() override { *deleted_ = true; }
  int WaitReady(int /*count*/) override {
    if (waits_++ >= failAtWait_) return Fail(failure_);
    SleepUntilNs(MonotonicNs() + 1000000);
    return 1;
  }
  void Write(const int16_t* /*samples*/, int /*count*/) override {}
  void Pause() override {}
  void Resume() override {}
  int64_t HeardAtNs() const override { return MonotonicNs(); }
  int64_t StartNs() const override { return 0; }

 private:
  int failAtWait_;
  std::atomic<bool>* deleted_;
  Failure failure_;
  int waits_ = 0;
};

// A UDP socket on 127.0.0.1 that stands for the peer.
struct Peer {
  int fd = -1;
  uint16_t port = 0;
  Peer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no UDP socket";
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~Peer() {
    if (fd >= 0) close(fd);
  }
  Address AddressOf() const {
    Address address{};
    auto* four = reinterpret_cast<sockaddr_in*>(&address.storage);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof *four;
    return address;
  }
};

// Everything Open sets up, with null devices configured for index -1 (set
// while no thread of the component runs).
class PathTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("AUDIOLINK_CAPTURE", "null", 1);
    setenv("AUDIOLINK_PLAYBACK", "null", 1);
    unsetenv("AUDIOLINK_CLOCK_PPM");
    const PartsConfig parts{
        .playout = {.jitter = {.frameNs = 20000000,
                               .minFrames = 1,
                               .maxFrames = 10,
                               .windowFrames = 100,
                               .startNs = 20000000},
                    .frame = kFrame,
                    .sampleRate = kSampleRate},
    };
    ASSERT_EQ(AcquireLinkParts(&link_, parts), S_OK);
    Peer local;  // a port nobody holds, once it is closed again
    link_.localPort = local.port;
    SetTarget(peer_.AddressOf());
    link_.open = true;
  }
  void TearDown() override { ReleaseLinkParts(&link_); }

  void SetTarget(const Address& address) {
    std::lock_guard<std::mutex> hold(link_.target.mutex);
    link_.target.address = address;
    link_.target.valid = true;
    link_.target.generation.fetch_add(1);
  }

  // Puts a capture in place as if StartTX(-1) had opened it before.
  void UseCapture(CaptureDevice* device) {
    link_.tx.capture.reset(device);
    link_.tx.captureName = CaptureName(-1);
  }
  void UsePlayback(PlaybackDevice* device) {
    link_.rx.playback.reset(device);
    link_.rx.playbackName = PlaybackName(-1);
  }
  // Lets the stopped direction's device go, as Close does.
  void DropCapture() { link_.tx.capture.reset(); }
  void DropPlayback() { link_.rx.playback.reset(); }

  // Calls start until it says S_OK, for up to 5 s (it says S_FALSE while the
  // direction runs).
  static HRESULT StartOnceStopped(const std::function<HRESULT()>& start) {
    HRESULT result = E_FAIL;
    for (int i = 0; i < 5000; ++i) {
      result = start();
      if (result != S_FALSE) break;
      SleepUntilNs(MonotonicNs() + 1000000);
    }
    return result;
  }

  Peer peer_;
  LinkState link_;
};

// A direction whose thread threw is no longer running: it can be started
// again, on a freshly opened device, and then runs and stops as usual.
TEST_F(PathTest, AThrowingCaptureLeavesTxStartable) {
  std::atomic<bool> deleted{false};
  ScriptedCapture::Script script;
  script.failAtRead = 3;
  script.failure = Failure::kThrows;
  script.deleted = &deleted;
  UseCapture(new ScriptedCapture(script));
  ASSERT_EQ(StartTransmit(&link_, -1), S_OK);
  EXPECT_EQ(StartOnceStopped([&] { return StartTransmit(&link_, -1); }), S_OK);
  EXPECT_TRUE(deleted) << "the failed device is let go";
  EXPECT_EQ(StartTransmit(&link_, -1), S_FALSE);
  EXPECT_EQ(StopTransmit(&link_), S_OK);
  DropCapture();
}

TEST_F(PathTest, AThrowingPlaybackLeavesRxStartable) {
  std::atomic<bool> deleted{false};
  UsePlayback(new FailingPlayback(3, &deleted, Failure::kThrows));
  ASSERT_EQ(StartReceive(&link_, -1), S_OK);
  EXPECT_EQ(StartOnceStopped([&] { return StartReceive(&link_, -1); }), S_OK);
  EXPECT_TRUE(deleted) << "the failed device is let go";
  EXPECT_EQ(StartReceive(&link_, -1), S_FALSE);
  EXPECT_EQ(StopReceive(&link_), S_OK);
  DropPlayback();
}

// Waits up to 5 s for flag.
bool WaitForFlag(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag; ++i) SleepUntilNs(MonotonicNs() + 10000000);
  return flag;
}

// The RTP timestamps of the next `count` packets the peer gets (fewer if
// none comes for 2 s).
std::vector<uint32_t> NextStamps(int fd, size_t count) {
  std::vector<uint32_t> stamps;
  pollfd wait{fd, POLLIN, 0};
  while (stamps.size() < count && poll(&wait, 1, 2000) > 0) {
    uint8_t datagram[kMaxDatagram];
    RtpPacket packet;
    const ssize_t size = recv(fd, datagram, sizeof datagram, 0);
    if (size > 0 && ParseRtp(datagram, static_cast<size_t>(size), &packet)) {
      stamps.push_back(packet.timestamp);
    }
  }
  return stamps;
}

// A device that fails for good while its direction runs is let go, and the
// direction runs on: the device's name is opened again ("null" here, there
// at once), and the gap is counted. The other direction is not touched.
TEST_F(PathTest, ACaptureFailureKeepsTxRunningOnTheReopenedDevice) {
  std::atomic<bool> deleted{false};
  ScriptedCapture::Script script;
  script.failAtRead = 3;
  script.deleted = &deleted;
  UseCapture(new ScriptedCapture(script));
  ASSERT_EQ(StartTransmit(&link_, -1), S_OK);
  ASSERT_TRUE(WaitForFlag(deleted)) << "the failed device is let go";
  // Packets go on after the failure, from the null device reopened.
  EXPECT_EQ(NextStamps(peer_.fd, 20).size(), 20u);
  EXPECT_EQ(StartTransmit(&link_, -1), S_FALSE) << "TX runs on";
  EXPECT_EQ(link_.stats.captureGaps, 1u);
  EXPECT_EQ(link_.stats.playbackGaps, 0u);
  EXPECT_EQ(StopTransmit(&link_), S_OK);
  DropCapture();
}

TEST_F(PathTest, APlaybackFailureKeepsRxRunningOnTheReopenedDevice) {
  std::atomic<bool> deleted{false};
  UsePlayback(new FailingPlayback(3, &deleted));
  ASSERT_EQ(StartReceive(&link_, -1), S_OK);
  ASSERT_TRUE(WaitForFlag(deleted)) << "the failed device is let go";
  EXPECT_EQ(StartReceive(&link_, -1), S_FALSE) << "RX runs on";
  for (int i = 0; i < 500 && link_.rx.playback == nullptr; ++i) {
    SleepUntilNs(MonotonicNs() + 10000000);
  }
  EXPECT_EQ(link_.stats.playbackGaps, 1u);
  EXPECT_EQ(link_.stats.captureGaps, 0u);
  EXPECT_EQ(StopReceive(&link_), S_OK);
  EXPECT_NE(link_.rx.playback, nullptr) << "the null device was opened again";
  DropPlayback();
}

// A capture that does not come back: TX sends silence, a frame each frame
// time, its timestamps moving on a frame a packet as a live source's do,
// and stops at once when asked, though the device's name never opens.
TEST_F(PathTest, WithoutItsCaptureTxSendsSilenceInStep) {
  // The name the direction reopens (set while no thread of it runs).
  setenv("AUDIOLINK_CAPTURE", "file:/nonexistent/never.wav", 1);
  std::atomic<bool> deleted{false};
  ScriptedCapture::Script script;
  script.failAtRead = 3;
  script.deleted = &deleted;
  UseCapture(new ScriptedCapture(script));
  ASSERT_EQ(StartTransmit(&link_, -1), S_OK);
  ASSERT_TRUE(WaitForFlag(deleted));
  NextStamps(peer_.fd, 3);  // the frames read before the failure, and the first silent one
  const int64_t from = MonotonicNs();
  const std::vector<uint32_t> stamps = NextStamps(peer_.fd, 26);
  const int64_t took = MonotonicNs() - from;
  ASSERT_EQ(stamps.size(), 26u);
  // Paced by the clock, not sent in a burst: 25 frames of 20 ms take most
  // of half a second (a stall only makes it longer).
  EXPECT_GT(took, 400000000);
  // Each a frame on, or more when the thread fell behind (never less).
  uint32_t advanced = 0;
  for (size_t i = 0; i + 1 < stamps.size(); ++i) {
    const uint32_t step = stamps[i + 1] - stamps[i];
    EXPECT_GE(step, static_cast<uint32_t>(kFrame)) << "after packet " << i;
    EXPECT_EQ(step % kFrame, 0u) << "after packet " << i;
    advanced += step;
  }
  EXPECT_GE(advanced, 25u * kFrame);
  EXPECT_EQ(StartTransmit(&link_, -1), S_FALSE) << "TX runs on";
  EXPECT_EQ(link_.stats.captureGaps, 1u);
  EXPECT_GE(link_.stats.captureGapMs, 400);
  const int64_t stopping = MonotonicNs();
  EXPECT_EQ(StopTransmit(&link_), S_OK);
  EXPECT_LT(MonotonicNs() - stopping, 2000000000) << "the stop waited on the retries";
  EXPECT_EQ(link_.tx.capture, nullptr);
  // The next start opens the device anew, and says so when it cannot.
  EXPECT_EQ(StartTransmit(&link_, -1), kDeviceUnavailable);
}

// The echo canceller's counters reach the stats line as the TX thread
// publishes them after each frame; with the canceller off they stay 0.
TEST(EchoStatsTest, TheCancellersCountersReachTheStats) {
  EchoPathState echo;
  LinkStats stats;
  PublishEchoCounters(echo, &stats);
  EXPECT_EQ(stats.echoBlocks, 0u);
  OpenEchoPath(&echo, EchoSettings{}, nullptr);
  ASSERT_NE(echo.canceller, nullptr);
  std::vector<int16_t> played(kFrame), heard(kFrame);
  for (int i = 0; i < 100; ++i) {  // 2 s of a tone, played and heard back at once
    for (int n = 0; n < kFrame; ++n) {
      played[static_cast<size_t>(n)] =
          static_cast<int16_t>(4000 * ((i * kFrame + n) / 24 % 2 == 0 ? 1 : -1));
    }
    const int64_t at = int64_t{i} * 20000000;
    EchoPlayed(&echo, played.data(), kFrame, at);
    heard = played;
    EchoCaptured(&echo, heard.data(), kFrame, at);
  }
  PublishEchoCounters(echo, &stats);
  const EchoCounters& counters = EchoCountersOf(echo.canceller);
  EXPECT_GT(stats.echoBlocks, 0u);
  EXPECT_EQ(stats.echoBlocks, counters.blocksCancelled.load());
  EXPECT_EQ(stats.echoDropped, counters.referenceDropped.load());
  EXPECT_EQ(stats.echoDelayMs, counters.delayMs.load());
  CloseEchoPath(&echo);
}

// Settings the encoder refuses are reported, not ignored; what options.h
// lets through is taken.
TEST(TxOptionsTest, TheEncoderSettingsAreChecked) {
  struct Case {
    int bitrateKbps, lossPercent;
    bool taken;
  };
  const Case cases[] = {{32, 10, true}, {6, 0, true},     {510, 100, true},
                        {0, 10, false}, {32, 101, false}, {32, -1, false}};
  OpusEncoder* encoder = CreateVoiceEncoder();
  ASSERT_NE(encoder, nullptr);
  for (const Case& c : cases) {
    TxOptions options;
    options.bitrateKbps = c.bitrateKbps;
    options.lossPercent = c.lossPercent;
    EXPECT_EQ(ApplyTxOptions(encoder, options), c.taken) << c.bitrateKbps << " " << c.lossPercent;
  }
  opus_encoder_destroy(encoder);
}

// A device that throws on its very first read or wait ends its direction
// before StartTX/StartRX has returned. The failure must still stand: the
// next start reopens the device and answers S_OK, never S_FALSE as if the
// dead direction ran on. Many starts, since the thread and the start race.
// On one CPU the new thread tends to run before the start goes on, which
// is when the two race. (An RX stop waits out the network thread's poll, so
// RX makes fewer starts.)
constexpr int kFirstReadTxStarts = 200;
constexpr int kFirstWaitRxStarts = 100;

class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

TEST_F(PathTest, ACaptureFailingOnItsFirstReadLeavesTxStartable) {
  OneCpu pinned;
  for (int i = 0; i < kFirstReadTxStarts; ++i) {
    SCOPED_TRACE(i);
    std::atomic<bool> deleted{false};
    ScriptedCapture::Script script;
    script.failAtRead = 0;
    script.failure = Failure::kThrows;
    script.deleted = &deleted;
    UseCapture(new ScriptedCapture(script));
    ASSERT_EQ(StartTransmit(&link_, -1), S_OK);
    ASSERT_EQ(StartOnceStopped([&] { return StartTransmit(&link_, -1); }), S_OK);
    ASSERT_TRUE(deleted) << "the failed device is let go";
    ASSERT_EQ(StopTransmit(&link_), S_OK);
    DropCapture();
  }
}

TEST_F(PathTest, APlaybackFailingOnItsFirstWaitLeavesRxStartable) {
  OneCpu pinned;
  for (int i = 0; i < kFirstWaitRxStarts; ++i) {
    SCOPED_TRACE(i);
    std::atomic<bool> deleted{false};
    UsePlayback(new FailingPlayback(0, &deleted, Failure::kThrows));
    ASSERT_EQ(StartReceive(&link_, -1), S_OK);
    ASSERT_EQ(StartOnceStopped([&] { return StartReceive(&link_, -1); }), S_OK);
    ASSERT_TRUE(deleted) << "the failed device is let go";
    ASSERT_EQ(StopReceive(&link_), S_OK);
    DropPlayback();
  }
}

// The RTP timestamp follows the media: samples the capture lost in a stall
// move it on, so the stream's time keeps up with the wall clock.
TEST_F(PathTest, SamplesTheCaptureLostMoveTheTimestampOn) {
  ScriptedCapture::Script script;
  script.lossAtRead = 3;
  script.lostSamples = 4800;
  UseCapture(new ScriptedCapture(script));
  ASSERT_EQ(StartTransmit(&link_, -1), S_OK);
  std::vector<uint32_t> stamps;
  pollfd wait{peer_.fd, POLLIN, 0};
  while (stamps.size() < 6 && poll(&wait, 1, 5000) > 0) {
    uint8_t datagram[kMaxDatagram];
    RtpPacket packet;
    const ssize_t size = recv(peer_.fd, datagram, sizeof datagram, 0);
    if (size > 0 && ParseRtp(datagram, static_cast<size_t>(size), &packet)) {
      stamps.push_back(packet.timestamp);
    }
  }
  EXPECT_EQ(StopTransmit(&link_), S_OK);
  ASSERT_EQ(stamps.size(), 6u);
  const uint32_t steps[] = {960, 960, 960 + 4800, 960, 960};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(static_cast<uint32_t>(stamps[i + 1] - stamps[i]), steps[i]) << "after packet " << i;
  }
}

// Waits up to 5 s for *count to reach at least target.
bool WaitFor(const std::atomic<int>& count, int target) {
  for (int i = 0; i < 500 && count < target; ++i) SleepUntilNs(MonotonicNs() + 10000000);
  return count >= target;
}

// An IPv4 socket bound where the link's socket would be, standing in for
// the one a machine without IPv6 gets.
UdpSocket Ipv4Socket(uint16_t port) {
  UdpSocket result;
  result.handle.reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (!result.handle.valid() ||
      bind(result.handle.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "no IPv4 socket";
  }
  result.family = IpFamily::kIpv4;
  result.port = port;
  return result;
}

Address Ipv6Loopback(uint16_t port) {
  Address address{};
  auto* six = reinterpret_cast<sockaddr_in6*>(&address.storage);
  six->sin6_family = AF_INET6;
  six->sin6_port = htons(port);
  six->sin6_addr = in6addr_loopback;
  address.length = sizeof *six;
  return address;
}

// A target of a family the socket cannot send to is refused at the start,
// and a target that becomes unreachable while TX runs is not counted as sent.
TEST_F(PathTest, AnUnreachableTargetIsRefusedAndNothingIsCountedSent) {
  link_.socket = Ipv4Socket(link_.localPort);
  SetTarget(Ipv6Loopback(peer_.port));
  UseCapture(new ScriptedCapture({}));
  EXPECT_EQ(StartTransmit(&link_, -1), kFamilyUnsupported);
  EXPECT_EQ(link_.tx.run.state, Direction::kStopped);

  std::atomic<int> reads{0};
  ScriptedCapture::Script script;
  script.reads = &reads;
  UseCapture(new ScriptedCapture(script));
  SetTarget(peer_.AddressOf());
  ASSERT_EQ(StartTransmit(&link_, -1), S_OK);
  ASSERT_TRUE(WaitFor(reads, 5));
  SetTarget(Ipv6Loopback(peer_.port));
  const int switched = reads;
  ASSERT_TRUE(WaitFor(reads, switched + 2));  // the frame in flight may still go
  const uint64_t sent = link_.stats.sent;
  ASSERT_TRUE(WaitFor(reads, switched + 10));
  EXPECT_EQ(StopTransmit(&link_), S_OK);
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(link_.stats.sent, sent);
}

}  // namespace
}  // namespace audiolink
