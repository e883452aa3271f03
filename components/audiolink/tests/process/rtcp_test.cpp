// Two linkctl programs report to each other over RTCP through a relay that
// loses 20% of A's RTP and delays everything: A's stats show B's view of
// its stream and the round trip; hostile RTCP to A is counted and changes
// none of it. In the clear, and with a shared SRTP key (SRTCP).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "link_process.h"
#include "pair_relay.h"

namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// From host (host order) to A's RTCP port, count times, 50 ms apart.
void SendFromHost(uint32_t host, int port, const std::vector<uint8_t>& bytes, int count) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(host);
  bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  for (int i = 0; i < count; ++i) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    SleepMs(50);
  }
  close(fd);
}

// Two ends, B started first, through a relay that loses 20% of A's RTP
// (every fifth datagram, so that each report's fraction is the whole run's:
// a drawn loss over the 50 datagrams a report covers strays by 6 points
// and more) and delays every datagram by kDelayMs; keyed alike (SRTCP) when the
// parameter says so. TearDown stops the relay however the test ended.
class RtcpProcess : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr int kDelayMs = 30;

  // Both ends started and answering; A's environment gets aExtra too. Call under
  // ASSERT_NO_FATAL_FAILURE.
  void StartEnds(const std::vector<std::string>& aExtra = {}) {
    aPort_ = FreePortPair();
    const int bPort = FreePortPair();
    ASSERT_NE(aPort_, 0);
    ASSERT_NE(bPort, 0);
    ASSERT_TRUE(StartPairRelay(&relay_, aPort_, bPort,
                               {.rtpLossAtoB = 0.2, .delayMs = kDelayMs, .evenLoss = true}));
    std::vector<std::string> aEnvironment = {"AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=null",
                                             "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off"};
    std::vector<std::string> bEnvironment = aEnvironment;
    if (GetParam()) {
      // 40 base64 characters: 30 bytes of key and salt, the owner's only.
      const std::string path = directory_ + "/key";
      std::ofstream(path) << "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\n";
      chmod(path.c_str(), 0600);
      aEnvironment.push_back("AUDIOLINK_SRTP_KEY_FILE=" + path);
      bEnvironment.push_back("AUDIOLINK_SRTP_KEY_FILE=" + path);
    }
    aEnvironment.push_back("AUDIOLINK_STATS=" + directory_ + "/a.stats");
    aEnvironment.insert(aEnvironment.end(), aExtra.begin(), aExtra.end());
    bEnvironment.push_back("AUDIOLINK_STATS=" + directory_ + "/b.stats");
    ASSERT_TRUE(StartLink(50, 50, bPort, "127.0.0.1:" + std::to_string(relay_.portFacingB),
                          bEnvironment, directory_, "b", &b_));
    ASSERT_TRUE(AwaitStarted(&b_, 20000));
    ASSERT_TRUE(StartLink(50, 50, aPort_, "127.0.0.1:" + std::to_string(relay_.portFacingA),
                          aEnvironment, directory_, "a", &a_));
    ASSERT_TRUE(AwaitStarted(&a_, 20000));
  }

  // Each end closed and exiting cleanly, then the relay stopped: its counts
  // are final from here.
  void FinishEnds() {
    SendWord(&a_, "close");
    EXPECT_EQ(FinishLink(&a_, 5000), 0);
    SendWord(&b_, "close");
    EXPECT_EQ(FinishLink(&b_, 5000), 0);
    StopPairRelay(&relay_);
  }

  void TearDown() override { StopPairRelay(&relay_); }

  const std::string directory_ = MakeTempDirectory();
  int aPort_ = 0;  // A's RTP port; its RTCP port is the next
  PairRelay relay_;
  LinkProcess a_, b_;
};

TEST_P(RtcpProcess, TheSenderSeesThePeersLossAndTheRoundTripAndHostileReportsAreCounted) {
  constexpr int kHostile = 10;  // of each kind
  ASSERT_NO_FATAL_FAILURE(StartEnds());
  SleepMs(3000);
  // Junk from the peer's host, and a well-formed receiver report from
  // another host, both to A's RTCP port.
  const std::vector<uint8_t> junk = {0x80, 0xC9, 0x00, 0x07, 1, 2, 3, 4};
  const std::vector<uint8_t> stranger = {0x80, 0xC9, 0x00, 0x01, 0x5E, 0x5E, 0x5E, 0x5E};
  std::thread hostile([&] {
    SendFromHost(0x7F000001, aPort_ + 1, junk, kHostile);
    SendFromHost(0x7F000002, aPort_ + 1, stranger, kHostile);
  });
  hostile.join();
  SleepMs(4000);
  FinishEnds();

  const auto lines = AllStats(directory_ + "/a.stats");
  std::vector<double> loss, rtt;
  for (const auto& line : lines) {
    if (line.at("rtcp_received") < 2) continue;
    loss.push_back(line.at("peer_loss_pct"));
    rtt.push_back(line.at("rtt_ms"));
  }
  ASSERT_GE(loss.size(), 4u);
  const double dropped = 100.0 * relay_.counts.rtpDroppedAtoB / relay_.counts.rtpFromA;
  const auto& last = lines.back();
  const double medianLoss = Median(loss), medianRtt = Median(rtt);
  std::printf(
      "relay dropped %.1f%% of %d; A: median peer_loss_pct %.2f, median rtt_ms %.1f, "
      "peer_lost %.0f, rtcp sent %.0f received %.0f refused %.0f\n",
      dropped, relay_.counts.rtpFromA, medianLoss, medianRtt, last.at("peer_lost"),
      last.at("rtcp_sent"), last.at("rtcp_received"), last.at("rtcp_refused"));
  // A report covers about a second (50 packets): one more or fewer
  // dropped in it moves its fraction by 2 points.
  EXPECT_NEAR(medianLoss, dropped, 3);
  EXPECT_GT(last.at("peer_lost"), 0);
  EXPECT_LE(last.at("peer_lost"), relay_.counts.rtpDroppedAtoB);
  // The relay's delay both ways, plus what the machine adds.
  EXPECT_GE(medianRtt, 2 * kDelayMs - 1);
  EXPECT_LE(medianRtt, 2 * kDelayMs + 40);
  // Each hostile datagram refused (and a report or two before the stream
  // was locked, at most).
  EXPECT_GE(last.at("rtcp_refused"), 2 * kHostile);
  EXPECT_LE(last.at("rtcp_refused"), 2 * kHostile + 4);
  EXPECT_GE(last.at("rtcp_received"), 4);
  EXPECT_GE(AllStats(directory_ + "/b.stats").back().at("rtcp_received"), 4);
  if (!HasFailure()) std::filesystem::remove_all(directory_);
}

// An end that only sends (RX stopped by its command word): its TX thread
// still sends sender reports and reads the peer's reports about its stream
// through the relay, which loses 20% of its RTP; RX started again takes
// RTCP back.
TEST_P(RtcpProcess, AnEndThatOnlySendsStillSeesThePeersLossAndTheRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(StartEnds({"AUDIOLINK_LOG=" + directory_ + "/a.log"}));
  SleepMs(1500);
  SendWord(&a_, "StopRX");
  // The stats lines written so far are of the time RX ran, or of the
  // moment it stopped.
  SleepMs(200);
  const size_t linesWithRx = AllStats(directory_ + "/a.stats").size() + 1;
  SleepMs(7000);
  const size_t linesTxOnly = AllStats(directory_ + "/a.stats").size();
  SendWord(&a_, "StartRX");
  SleepMs(3000);
  FinishEnds();

  const auto all = AllStats(directory_ + "/a.stats");
  ASSERT_GT(all.size(), linesTxOnly + 1);
  ASSERT_GT(linesTxOnly, linesWithRx + 4);
  // The lines of TX alone, and the end with RX again.
  const std::vector<std::map<std::string, double>> lines(
      all.begin(), all.begin() + static_cast<long>(linesTxOnly));
  const auto& end = all.back();
  const double receivedAtStop = lines[linesWithRx - 1].at("received");
  const double reportsAtStop = lines[linesWithRx - 1].at("rtcp_received");
  std::vector<double> loss, rtt;
  for (size_t i = linesWithRx; i < lines.size(); ++i) {
    // From the second report the TX thread took on: the first may still
    // carry a round trip from before the handover.
    if (lines[i].at("rtcp_received") < reportsAtStop + 2) continue;
    loss.push_back(lines[i].at("peer_loss_pct"));
    rtt.push_back(lines[i].at("rtt_ms"));
  }
  const auto& last = lines.back();
  const double dropped = 100.0 * relay_.counts.rtpDroppedAtoB / relay_.counts.rtpFromA;
  std::printf(
      "A only sending: relay dropped %.1f%% of %d; A: reports taken %.0f when RX stopped, "
      "%.0f at the end, median peer_loss_pct %.2f, median rtt_ms %.1f, rtcp sent %.0f, "
      "RTP received %.0f at the stop and %.0f at the end\n",
      dropped, relay_.counts.rtpFromA, reportsAtStop, last.at("rtcp_received"), Median(loss),
      Median(rtt), last.at("rtcp_sent"), receivedAtStop, last.at("received"));
  // RX stayed stopped: nothing more of B's stream was taken.
  EXPECT_LE(last.at("received"), receivedAtStop + 50);
  // Reports came in all along (about one a second), and went out.
  EXPECT_GE(last.at("rtcp_received"), reportsAtStop + 3);
  ASSERT_GE(loss.size(), 3u);
  EXPECT_NEAR(Median(loss), dropped, 3);
  EXPECT_GE(Median(rtt), 2 * kDelayMs - 1);
  EXPECT_LE(Median(rtt), 2 * kDelayMs + 40);
  // RX again: B's stream taken, and reports still read (now by RX).
  std::printf("A with RX again: RTP received %.0f, reports taken %.0f\n", end.at("received"),
              end.at("rtcp_received"));
  EXPECT_GT(end.at("received"), last.at("received") + 50);
  EXPECT_GE(end.at("rtcp_received"), last.at("rtcp_received") + 1);
  // B went on taking A's sender reports.
  EXPECT_GE(AllStats(directory_ + "/b.stats").back().at("rtcp_received"), 6);
  const std::string log = ReadFile(directory_ + "/a.log");
  EXPECT_NE(log.find("RX stopped"), std::string::npos);
  if (!HasFailure()) std::filesystem::remove_all(directory_);
}

INSTANTIATE_TEST_SUITE_P(Protection, RtcpProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "srtcp" : "clear";
                         });

}  // namespace
