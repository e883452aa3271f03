// Two linkctl senders in turn to one receiver, with a shared SRTP key (so
// the receiver takes the second from another port of the same host): the
// first stops (StopTX sends its BYE), the second starts at once, and the
// receiver takes the second stream long before relockMs (1 s) of the
// first one's silence would have let it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link_process.h"
#include "pair_relay.h"

namespace {

// The monotonic seconds of the first log line holding `text`.
std::optional<double> LoggedAt(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    double at = 0;
    if (line.find(text) != std::string::npos &&
        std::sscanf(line.c_str(), "audiolink %lf:", &at) == 1)
      return at;
  }
  return std::nullopt;
}

// The SSRC a link's log says it opened with, as the log writes it.
std::string OpenedSsrc(const std::string& log) {
  const std::string mark = "opened, SSRC ";
  const size_t at = log.find(mark);
  return at == std::string::npos ? "" : log.substr(at + mark.size(), 8);
}

TEST(ByeProcess, TheSecondSenderIsTakenLongBeforeRelockMs) {
  const std::string directory = MakeTempDirectory();
  const int receiverPort = FreePortPair(), firstPort = FreePortPair(), secondPort = FreePortPair();
  ASSERT_NE(receiverPort, 0);
  ASSERT_NE(firstPort, 0);
  ASSERT_NE(secondPort, 0);
  const std::string key = directory + "/key";
  std::ofstream(key) << "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\n";
  chmod(key.c_str(), 0600);
  auto environment = [&](const std::string& name) {
    return std::vector<std::string>{"AUDIOLINK_CAPTURE=null",
                                    "AUDIOLINK_PLAYBACK=null",
                                    "AUDIOLINK_AEC=off",
                                    "AUDIOLINK_NS=off",
                                    "AUDIOLINK_SRTP_KEY_FILE=" + key,
                                    "AUDIOLINK_LOG=" + directory + "/" + name + ".log",
                                    "AUDIOLINK_STATS=" + directory + "/" + name + ".stats"};
  };
  const std::string toReceiver = "127.0.0.1:" + std::to_string(receiverPort);
  LinkProcess receiver, first, second;
  ASSERT_TRUE(StartLink(50, 50, receiverPort, "127.0.0.1:" + std::to_string(firstPort),
                        environment("receiver"), directory, "receiver", &receiver));
  ASSERT_TRUE(AwaitStarted(&receiver, 20000));
  ASSERT_TRUE(
      StartLink(50, 50, firstPort, toReceiver, environment("first"), directory, "first", &first));
  ASSERT_TRUE(AwaitStarted(&first, 20000));
  SleepMs(1500);  // the receiver locks onto the first
  ASSERT_TRUE(StartLink(50, 50, secondPort, toReceiver, environment("second"), directory, "second",
                        &second));
  ASSERT_TRUE(AwaitStarted(&second, 20000));
  // Its start sent a few packets (foreign: the first is live); it waits.
  SendWord(&second, "StopTX");
  SleepMs(1500);
  SendWord(&first, "StopTX");
  SendWord(&second, "StartTX");
  SleepMs(2500);
  // The receiver first, so that no later BYE reaches it.
  SendWord(&receiver, "close");
  EXPECT_EQ(FinishLink(&receiver, 5000), 0);
  SendWord(&first, "close");
  EXPECT_EQ(FinishLink(&first, 5000), 0);
  SendWord(&second, "close");
  EXPECT_EQ(FinishLink(&second, 5000), 0);

  const std::string receiverLog = ReadFile(directory + "/receiver.log");
  const std::string firstSsrc = OpenedSsrc(ReadFile(directory + "/first.log"));
  const std::string secondSsrc = OpenedSsrc(ReadFile(directory + "/second.log"));
  ASSERT_EQ(firstSsrc.size(), 8u);
  ASSERT_EQ(secondSsrc.size(), 8u);
  EXPECT_NE(ReadFile(directory + "/first.log").find("TX stopped; BYE sent"), std::string::npos);
  const std::optional<double> byeAt = LoggedAt(receiverLog, "RX stream " + firstSsrc + " said BYE");
  const std::optional<double> takenAt =
      LoggedAt(receiverLog, "RX re-locks from SSRC " + firstSsrc + " to " + secondSsrc);
  ASSERT_TRUE(byeAt.has_value()) << receiverLog;
  ASSERT_TRUE(takenAt.has_value()) << receiverLog;
  const double gapMs = (*takenAt - *byeAt) * 1000;
  std::printf("the receiver took the second sender %.1f ms after the first one's BYE\n", gapMs);
  // Without the BYE it takes relockMs (1000) after the first one's last
  // packet, which just precedes its BYE: this bound leaves the machine
  // 600 ms of stalls and still tells the two apart.
  EXPECT_GE(gapMs, 0);
  EXPECT_LT(gapMs, 400);
  EXPECT_EQ(LastStats(directory + "/receiver.stats").at("bye"), 1);
  if (!HasFailure()) std::filesystem::remove_all(directory);
}

}  // namespace
