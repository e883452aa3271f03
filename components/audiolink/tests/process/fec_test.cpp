// Loss-driven FEC between two linkctl programs: A sends syllables of a tone
// to B through a relay that, for a while, loses 10% of A's RTP. A's
// expected-loss hint (fec_hint_pct) rises within a few of B's reports of
// the loss starting, B rebuilds packets from FEC meanwhile, and the hint is
// back at the floor a number of clean reports after the loss stops. Prints
// what A sent per second at the floor and with the hint up.
//
// Only counts of reports and of packets are judged: a stalled machine makes
// every phase longer, never fewer reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link_process.h"
#include "pair_relay.h"
#include "wav_tools.h"

namespace {

constexpr int kFloorPct = 10;  // what linkctl's SetOptionsA(..., 0) gives
constexpr int kLogPoints = 5;  // a change the log names (rtcp_link.h)

using Stats = std::map<std::string, double>;

// What A sent through the relay per second from now for ms, in kbps.
double SentKbps(PairRelay* relay, int ms) {
  const int64_t octets = relay->rtpOctetsFromA.load();
  const int64_t from = NowNs();
  SleepMs(ms);
  const double seconds = static_cast<double>(NowNs() - from) / 1e9;
  return static_cast<double>(relay->rtpOctetsFromA.load() - octets) * 8 / 1000 / seconds;
}

// Waits up to ms (in 250 ms steps) for done(A's last line, B's last line).
bool Await(const std::string& aStats, const std::string& bStats, int ms,
           const std::function<bool(const Stats&, const Stats&)>& done, Stats* a, Stats* b) {
  for (int waited = 0; waited <= ms; waited += 250) {
    *a = LastStats(aStats);
    *b = LastStats(bStats);
    if (!a->empty() && !b->empty() && done(*a, *b)) return true;
    SleepMs(250);
  }
  return false;
}

TEST(FecProcess, TheHintFollowsTheLossAndFecRebuildsWhatIsLost) {
  const std::string directory = MakeTempDirectory();
  const std::string voice = directory + "/voice.wav";
  ASSERT_TRUE(WriteSyllablesWav(voice, 440, 8000, 0.4, 120));
  const int aPort = FreePortPair(), bPort = FreePortPair();
  ASSERT_NE(aPort, 0);
  ASSERT_NE(bPort, 0);
  PairRelay relay;
  relay.lossOn = false;
  ASSERT_TRUE(StartPairRelay(&relay, aPort, bPort, {.rtpLossAtoB = 0.1, .delayMs = 5, .seed = 11}));
  const std::string aStats = directory + "/a.stats", bStats = directory + "/b.stats";
  const std::string aLog = directory + "/a.log";
  LinkProcess a, b;
  ASSERT_TRUE(StartLink(50, 50, bPort, "127.0.0.1:" + std::to_string(relay.portFacingB),
                        {"AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=null", "AUDIOLINK_AEC=off",
                         "AUDIOLINK_NS=off", "AUDIOLINK_STATS=" + bStats},
                        directory, "b", &b));
  ASSERT_TRUE(AwaitStarted(&b, 20000));
  ASSERT_TRUE(
      StartLink(50, 50, aPort, "127.0.0.1:" + std::to_string(relay.portFacingA),
                {"AUDIOLINK_CAPTURE=file:" + voice, "AUDIOLINK_PLAYBACK=null", "AUDIOLINK_AEC=off",
                 "AUDIOLINK_NS=off", "AUDIOLINK_STATS=" + aStats, "AUDIOLINK_LOG=" + aLog},
                directory, "a", &a));
  ASSERT_TRUE(AwaitStarted(&a, 20000));

  // Clean: a few of B's reports, and the hint stays at the floor.
  Stats aLine, bLine;
  ASSERT_TRUE(Await(
      aStats, bStats, 30000,
      [](const Stats& x, const Stats&) { return x.at("rtcp_received") >= 3; }, &aLine, &bLine));
  const double cleanKbps = SentKbps(&relay, 4000);
  aLine = LastStats(aStats);
  EXPECT_EQ(aLine.at("fec_hint_pct"), kFloorPct);
  EXPECT_EQ(aLine.at("peer_loss_pct"), 0);

  // Lossy: the hint rises within a few reports; B rebuilds packets from FEC.
  const Stats aAtOn = LastStats(aStats), bAtOn = LastStats(bStats);
  relay.lossOn = true;
  const bool rose = Await(
      aStats, bStats, 30000,
      [](const Stats& x, const Stats&) { return x.at("fec_hint_pct") > kFloorPct; }, &aLine,
      &bLine);
  EXPECT_TRUE(rose) << "the hint never rose";
  // The line read at the switch may be up to a second old: a report more.
  const double reportsToRise = aLine.at("rtcp_received") - aAtOn.at("rtcp_received");
  EXPECT_LE(reportsToRise, 6);
  int highest = 0;
  double hintSum = 0;
  int hintLines = 0;
  const double lossyKbps = SentKbps(&relay, 6000);
  for (const Stats& line : AllStats(aStats)) {
    if (line.at("rtcp_received") <= aLine.at("rtcp_received")) continue;
    highest = std::max(highest, static_cast<int>(line.at("fec_hint_pct")));
    hintSum += line.at("fec_hint_pct");
    ++hintLines;
  }
  const Stats bAtOff = LastStats(bStats);
  double reportsToFec = -1;
  for (const Stats& line : AllStats(bStats)) {
    if (line.at("fec") > bAtOn.at("fec")) {
      reportsToFec = line.at("rtcp_sent") - bAtOn.at("rtcp_sent");
      break;
    }
  }
  EXPECT_GE(reportsToFec, 0) << "B rebuilt nothing from FEC";
  EXPECT_LE(reportsToFec, 6);
  EXPECT_GT(highest, kFloorPct);
  EXPECT_LE(highest, 50);

  // Clean again: back at the floor after some clean reports.
  const Stats aAtOff = LastStats(aStats);
  relay.lossOn = false;
  const bool fell = Await(
      aStats, bStats, 60000,
      [&](const Stats& x, const Stats&) {
        return x.at("rtcp_received") > aAtOff.at("rtcp_received") + 1 &&
               x.at("fec_hint_pct") == kFloorPct;
      },
      &aLine, &bLine);
  EXPECT_TRUE(fell) << "the hint stayed at " << aLine.at("fec_hint_pct");
  const double reportsToFloor = aLine.at("rtcp_received") - aAtOff.at("rtcp_received");
  // The rule's worst case from the top is 12 clean reports; one or two
  // more may still cover lossy time.
  EXPECT_LE(reportsToFloor, 15);

  SendWord(&a, "close");
  EXPECT_EQ(FinishLink(&a, 5000), 0);
  SendWord(&b, "close");
  EXPECT_EQ(FinishLink(&b, 5000), 0);
  StopPairRelay(&relay);
  if (highest >= kFloorPct + kLogPoints) {
    EXPECT_NE(ReadFile(aLog).find("FEC: the encoder's expected loss goes to"), std::string::npos);
  }
  std::printf(
      "sent %.1f kbps at the %d%% floor, %.1f kbps with the hint up (mean %.1f%%, highest %d%%); "
      "hint up %.0f reports after the loss began, B's first FEC rebuild %.0f reports after; "
      "in the lossy phase B lost %.0f, rebuilt %.0f from FEC, concealed %.0f frames; back at "
      "the floor %.0f reports after the loss stopped\n",
      cleanKbps, kFloorPct, lossyKbps, hintLines > 0 ? hintSum / hintLines : 0.0, highest,
      reportsToRise, reportsToFec, bAtOff.at("lost") - bAtOn.at("lost"),
      bAtOff.at("fec") - bAtOn.at("fec"), bAtOff.at("concealed") - bAtOn.at("concealed"),
      reportsToFloor);
  if (!HasFailure()) std::filesystem::remove_all(directory);
}

}  // namespace
