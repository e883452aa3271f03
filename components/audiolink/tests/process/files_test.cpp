// linkctl with the AudioLink component whose device, stats or log path is a
// FIFO that nobody opens from the other side: opening it must fail, not
// wait for a partner, so the program still starts, answers and ends on
// "stop". The failure is reported as any other open failure is: a device
// that cannot be opened, a stats file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link_process.h"

namespace {

struct FifoCase {
  const char* name;
  // The variable that names the FIFO, and how its value is made from the path.
  const char* variable;
  const char* prefix;
  // What the log says about it ("" when the log itself is the FIFO).
  const char* logged;
};

const FifoCase kFifoCases[] = {
    {"capture", "AUDIOLINK_CAPTURE", "file:", "capture 'file:PATH' cannot be opened"},
    {"playback", "AUDIOLINK_PLAYBACK", "file:", "playback 'file:PATH' cannot be opened"},
    {"stats", "AUDIOLINK_STATS", "", "stats file cannot be written"},
    {"log", "AUDIOLINK_LOG", "", ""},
};

TEST(FilesTest, AFifoWithoutAPartnerFailsToOpenAndStopStillEnds) {
  for (const FifoCase& test : kFifoCases) {
    SCOPED_TRACE(test.name);
    const std::string directory = MakeTempDirectory();
    const std::string fifo = directory + "/fifo";
    const std::string log = directory + "/log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The first of two entries of a name is the one a program sees.
    const std::vector<std::string> environment = {
        std::string(test.variable) + "=" + test.prefix + fifo, "AUDIOLINK_CAPTURE=null",
        "AUDIOLINK_PLAYBACK=null", "AUDIOLINK_LOG=" + log};
    LinkProcess link;
    ASSERT_TRUE(
        StartLink(50, 50, FreePort(), "127.0.0.1:9", environment, directory, "link", &link));
    // Bounded waits: a program stuck opening the FIFO neither answers nor ends.
    EXPECT_TRUE(AwaitStarted(&link, 10000));
    SendWord(&link, "stop");
    EXPECT_EQ(FinishLink(&link, 10000), 0);
    std::string expected = test.logged;
    if (const size_t at = expected.find("PATH"); at != std::string::npos) {
      expected.replace(at, 4, fifo);
    }
    if (!expected.empty()) {
      EXPECT_NE(ReadFile(log).find(expected), std::string::npos) << ReadFile(log);
    }
    if (!HasFailure()) std::filesystem::remove_all(directory);
  }
}

}  // namespace
