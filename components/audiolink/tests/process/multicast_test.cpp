// Paging over a multicast group, in a network namespace of the test's own
// (net_namespace.h): one sender, three receivers started before it and one
// that starts late, all on port 6666 of one host, each run as the docs say
// (`linkctl 50 50 6666 GROUP`, listeners then given StopTX). Each receiver
// hears the tone; the late one from its start on. A socket of the test's
// joined to the group reads the packets' DSCP and hop limit as they arrived.
// The listeners report to the group's RTCP port and the sender reads every
// report: while its RX runs, and as a pager whose RX was stopped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_process.h"
#include "net_namespace.h"
#include "wav_tools.h"

namespace {

constexpr double kTone = 440;
constexpr double kAmplitude = 8000;
constexpr int kPort = 6666;  // the default: the namespace is the test's own
constexpr int kEf = 46 << 2;

// One packet as the test's socket saw it.
struct Seen {
  uint32_t ssrc;
  int trafficClass;  // -1: not reported
  int hops;          // -1: not reported
};

// A socket of the test's own in the group, reading packets on a thread
// until stopped.
class GroupListener {
 public:
  bool Start(const std::string& group, std::string* why) {
    const bool six = group.find(':') != std::string::npos;
    fd_ = socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage bound{};
    socklen_t length;
    int joined;
    if (six) {
      auto* address = reinterpret_cast<sockaddr_in6*>(&bound);
      address->sin6_family = AF_INET6;
      address->sin6_port = htons(kPort);
      length = sizeof *address;
      setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
      setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
      ipv6_mreq request{};
      inet_pton(AF_INET6, group.c_str(), &request.ipv6mr_multiaddr);
      request.ipv6mr_interface = if_nametoindex("lo");
      joined = bind(fd_, reinterpret_cast<sockaddr*>(&bound), length) == 0 &&
               setsockopt(fd_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) == 0;
    } else {
      auto* address = reinterpret_cast<sockaddr_in*>(&bound);
      address->sin_family = AF_INET;
      address->sin_port = htons(kPort);
      length = sizeof *address;
      setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
      setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
      ip_mreqn request{};
      inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr);
      request.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
      joined = bind(fd_, reinterpret_cast<sockaddr*>(&bound), length) == 0 &&
               setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }
    if (!joined) {
      *why =
          std::string("the test's own socket cannot join ") + group + ": " + std::strerror(errno);
      return false;
    }
    thread_ = std::thread([this] { Read(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~GroupListener() { Stop(); }
  std::vector<Seen> seen;  // the reader's until Stop

 private:
  void Read() {
    while (!stop_ && seen.size() < 20000) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      uint8_t data[1600];
      alignas(cmsghdr) uint8_t control[256];
      iovec part{data, sizeof data};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t size = recvmsg(fd_, &message, 0);
      if (size < 12) continue;
      Seen packet{static_cast<uint32_t>(data[8] << 24 | data[9] << 16 | data[10] << 8 | data[11]),
                  -1, -1};
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
          packet.trafficClass = *CMSG_DATA(c);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
          std::memcpy(&packet.hops, CMSG_DATA(c), sizeof packet.hops);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
          std::memcpy(&packet.trafficClass, CMSG_DATA(c), sizeof packet.trafficClass);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
          std::memcpy(&packet.hops, CMSG_DATA(c), sizeof packet.hops);
        }
      }
      seen.push_back(packet);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One linkctl of the group, with its files.
struct End {
  explicit End(const char* called) : name(called) {}
  std::string name;
  LinkProcess process;
  int64_t startNs = 0;  // when it answered: its link runs from then on
  int exit = -2;
  std::vector<int16_t> output;
  std::map<std::string, double> stats;
};

// The tone's level over [fromNs, toNs) of the monotonic clock in an end's
// output: the median of its 25 ms windows, so that a stall of the machine
// cannot move it.
double ToneLevelBetween(const End& end, int64_t fromNs, int64_t toNs) {
  const double t0 = end.stats.count("playback_t0") ? end.stats.at("playback_t0") : 0;
  const auto index = [&](int64_t ns) {
    const double at = (static_cast<double>(ns) - t0) / 1e9 * kRate;
    return static_cast<size_t>(std::clamp(at, 0.0, static_cast<double>(end.output.size())));
  };
  const size_t begin = index(fromNs), finish = index(toNs);
  if (t0 == 0 || finish <= begin + 1200) return 0;
  const std::vector<int16_t> span(end.output.begin() + static_cast<long>(begin),
                                  end.output.begin() + static_cast<long>(finish));
  std::vector<double> levels = ToneLevels(span, kTone, 1200);
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2),
                   levels.end());
  return levels[levels.size() / 2];
}

double Db(double level) {
  return 20 * std::log10(std::max(level, 1e-3) / kAmplitude);
}

class MulticastTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!EnterMulticastNamespace(&why)) GTEST_SKIP() << "no network namespace of our own: " << why;
    directory_ = MakeTempDirectory();
    tone_ = directory_ + "/tone.wav";
    ASSERT_TRUE(WriteToneWav(tone_, kTone, kAmplitude, 20));
  }
  void TearDown() override {
    if (!directory_.empty() && !HasFailure()) std::filesystem::remove_all(directory_);
  }
  bool Start(End* end, const std::string& capture, std::vector<std::string> extra) {
    const std::string base = directory_ + "/" + end->name;
    std::vector<std::string> environment = {
        "AUDIOLINK_CAPTURE=" + capture,
        "AUDIOLINK_PLAYBACK=" + (capture == "null" ? "file:" + base + ".wav" : "null"),
        "AUDIOLINK_STATS=" + base + ".stats",
        "AUDIOLINK_LOG=" + base + ".log",
        "AUDIOLINK_AEC=off",
        "AUDIOLINK_NS=off",
    };
    environment.insert(environment.end(), extra.begin(), extra.end());
    if (!StartLink(50, 50, kPort, GetParam(), environment, directory_, end->name, &end->process))
      return false;
    if (!AwaitStarted(&end->process, 5000)) return false;
    end->startNs = NowNs();
    return true;
  }
  // A listener sends nothing: what it would send would compete with the
  // sender for the other listeners' lock.
  bool StartListener(End* end, std::vector<std::string> extra = {}) {
    if (!Start(end, "null", std::move(extra))) return false;
    SendWord(&end->process, "StopTX");
    return true;
  }
  void Finish(End* end) {
    end->exit = FinishLink(&end->process, 5000);
    const std::string base = directory_ + "/" + end->name;
    end->stats = LastStats(base + ".stats");
    end->output = ReadWav(base + ".wav");
  }
  std::string directory_, tone_;
};

TEST_P(MulticastTest, EveryListenerHearsTheSenderAndALateOneFromItsStart) {
  GroupListener wire;
  std::string why;
  ASSERT_TRUE(wire.Start(GetParam(), &why)) << why;
  End listeners[4] = {End("B1"), End("B2"), End("B3"), End("late")};
  End sender("A");
  ASSERT_TRUE(StartListener(&listeners[0]));
  // One joins on the interface it names, the others where the route says.
  ASSERT_TRUE(StartListener(&listeners[1], {"AUDIOLINK_MULTICAST_IF=lo"}));
  ASSERT_TRUE(StartListener(&listeners[2]));
  // The few packets the listeners sent before StopTX fall silent for
  // longer than relockMs (1 s), so none holds another's lock.
  SleepMs(1300);
  ASSERT_TRUE(Start(&sender, "file:" + tone_, {}));
  SleepMs(2000);
  ASSERT_TRUE(StartListener(&listeners[3]));
  SleepMs(2500);
  const int64_t endNs = NowNs();
  Finish(&sender);
  SleepMs(400);
  for (End& listener : listeners) Finish(&listener);
  wire.Stop();

  EXPECT_EQ(sender.exit, 0);
  // The sender joined the group too, and heard nothing but itself, looped
  // back and refused.
  EXPECT_GT(sender.stats["own"], 0) << "the group's loopback";
  EXPECT_EQ(sender.stats["received"], 0);
  EXPECT_GT(sender.stats["sent"], 100);
  std::printf(
      "%s sender: rtcp_received %.0f, rtcp_refused %.0f, reporters %.0f, "
      "peer_loss_pct %.2f, rtt_ms %.1f\n",
      GetParam(), sender.stats["rtcp_received"], sender.stats["rtcp_refused"],
      sender.stats["reporters"], sender.stats["peer_loss_pct"], sender.stats["rtt_ms"]);
  // Every listener's reports reach it through the group: a few a second
  // each, none of them losing anything on the host's loopback.
  EXPECT_GE(sender.stats["rtcp_received"], 4);
  EXPECT_GE(sender.stats["reporters"], 3);
  EXPECT_LE(sender.stats["reporters"], 4);
  EXPECT_EQ(sender.stats["reporters_dropped"], 0);
  EXPECT_EQ(sender.stats["peer_loss_pct"], 0);
  for (End& listener : listeners) {
    EXPECT_EQ(listener.exit, 0) << listener.name;
    const bool late = &listener == &listeners[3];
    // Margins for the link's start: a joining listener takes the stream at
    // its second packet.
    const int64_t from = (late ? listener.startNs : sender.startNs) + 300000000;
    EXPECT_NEAR(Db(ToneLevelBetween(listener, from, endNs)), 0, 1.5) << listener.name;
    if (late) {
      EXPECT_NEAR(Db(ToneLevelBetween(listener, from, from + 700000000)), 0, 1.5)
          << "the late listener's first 0.7 s";
    } else {
      EXPECT_LT(ToneLevelBetween(listener, listener.startNs, sender.startNs - 100000000), 5)
          << listener.name << " heard a tone before anyone sent one";
    }
  }

  // On the wire: every packet marked Expedited Forwarding, with the
  // default hop limit of 1.
  std::map<uint32_t, int> perSsrc;
  int marked = 0, limited = 0;
  for (const Seen& packet : wire.seen) {
    ++perSsrc[packet.ssrc];
    marked += packet.trafficClass == kEf;
    limited += packet.hops == 1;
  }
  ASSERT_FALSE(wire.seen.empty());
  EXPECT_EQ(marked, static_cast<int>(wire.seen.size()));
  EXPECT_EQ(limited, static_cast<int>(wire.seen.size()));
  const auto busiest = std::max_element(perSsrc.begin(), perSsrc.end(),
                                        [](auto& a, auto& b) { return a.second < b.second; });
  EXPECT_GE(busiest->second, sender.stats["sent"] * 0.9) << "the sender's stream, as sent";
}

// A pager: the sender's RX stopped at once, so that only its TX thread
// services RTCP (sender reports out, the listeners' reports in).
TEST_P(MulticastTest, APagerThatOnlySendsReadsItsListenersReports) {
  End listeners[2] = {End("B1"), End("B2")};
  End sender("A");
  for (End& listener : listeners) ASSERT_TRUE(StartListener(&listener));
  SleepMs(1300);
  ASSERT_TRUE(Start(&sender, "file:" + tone_, {}));
  SendWord(&sender.process, "StopRX");
  SleepMs(5000);
  Finish(&sender);
  SleepMs(400);
  for (End& listener : listeners) Finish(&listener);

  std::printf(
      "%s pager: rtcp_sent %.0f, rtcp_received %.0f, reporters %.0f, "
      "peer_loss_pct %.2f, rtt_ms %.1f\n",
      GetParam(), sender.stats["rtcp_sent"], sender.stats["rtcp_received"],
      sender.stats["reporters"], sender.stats["peer_loss_pct"], sender.stats["rtt_ms"]);
  EXPECT_EQ(sender.exit, 0);
  EXPECT_GT(sender.stats["sent"], 100);
  EXPECT_GE(sender.stats["rtcp_sent"], 2);
  EXPECT_GE(sender.stats["rtcp_received"], 4);
  EXPECT_EQ(sender.stats["reporters"], 2);
  EXPECT_EQ(sender.stats["peer_loss_pct"], 0);
  for (End& listener : listeners) {
    EXPECT_EQ(listener.exit, 0) << listener.name;
    EXPECT_GT(listener.stats["received"], 100) << listener.name;
    // The pager's sender reports reach them too.
    EXPECT_GE(listener.stats["rtcp_received"], 2) << listener.name;
  }
  const std::string log = ReadFile(directory_ + "/A.log");
  EXPECT_NE(log.find("RX stopped"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Groups, MulticastTest, ::testing::Values("239.255.7.7", "ff15::7:7"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Ipv4" : "Ipv6");
                         });

}  // namespace
