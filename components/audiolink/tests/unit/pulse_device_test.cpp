// The sound server's own client: which names it takes, and that it refuses
// without waiting long when the name is unusable or no server answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "devices/audio_device.h"
#include "tests/support/scratch_directory.h"

namespace audiolink {
namespace {

TEST(PulseDevice, TakesItsNamesOnly) {
  struct Case {
    const char* name;
    bool pulse;
  } const cases[] = {
      {"pulse", true},    {"pulse:room", true}, {"pulse:", true},     {"pulsex", false},
      {"default", false}, {"hw:0", false},      {"raw:pulse", false}, {"Pulse", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPulseName(c.name), c.pulse) << c.name;
}

// Names no server could have are refused before any connection is tried;
// a server that is not there makes the open fail, not hang or start one.
using PulseDeviceOpen = ScratchDirectoryTest;

TEST_F(PulseDeviceOpen, UnusableNamesAndAMissingServerFailIt) {
  const std::string config = Write("client.conf", "autospawn = no\n", 0600);
  ASSERT_EQ(setenv("PULSE_SERVER", ("unix:" + directory_ + "/no-such-socket").c_str(), 1), 0);
  ASSERT_EQ(setenv("PULSE_CLIENTCONFIG", config.c_str(), 1), 0);
  const std::string names[] = {
      "pulse:", "pulse:two words", "pulse:a/b", "pulse:a\x01", "pulse:" + std::string(256, 'x'),
      "pulse",  "pulse:room"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size() > 40 ? name.substr(0, 40) + "..." : name);
    std::unique_ptr<CaptureDevice> capture(OpenPulseCapture(name, 960));
    std::unique_ptr<PlaybackDevice> playback(OpenPulsePlayback(name, 960));
    EXPECT_EQ(capture, nullptr);
    EXPECT_EQ(playback, nullptr);
  }
}

}  // namespace
}  // namespace audiolink
