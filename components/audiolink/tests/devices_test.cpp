// linkctl-devices on this machine: its listing is the component's own
// index-to-device mapping, it marks what index -1 opens and names the
// variables, and it says whether there is a sound card as ALSA sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "devices/audio_device.h"
#include "link_process.h"

namespace {

struct Listing {
  int status = -2;
  std::string text;
};

Listing RunDevices(const std::vector<std::string>& environment) {
  Listing listing;
  const std::string directory = MakeTempDirectory();
  LinkProcess program;
  if (StartProgram({LINKCTL_DEVICES_PROGRAM}, environment, directory, "devices", &program)) {
    listing.status = FinishLink(&program, 20000);
    listing.text = ReadFile(program.outputPath);
  }
  std::filesystem::remove_all(directory);
  return listing;
}

// The lines of one direction's section, from its title to the blank line.
std::vector<std::string> Section(const std::string& text, const std::string& title) {
  std::istringstream lines(text);
  std::vector<std::string> section;
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(title, 0) == 0) in = true;
    if (in && line.empty()) break;
    if (in) section.push_back(line);
  }
  return section;
}

struct DirectionCase {
  const char* title;
  const char* variable;
  bool capture;
};

class DevicesListing : public ::testing::TestWithParam<DirectionCase> {};

// Every index the listing shows opens the device of that name, and the one
// past the last opens none; -1 shows the variable's choice, marked.
TEST_P(DevicesListing, IndicesAreTheComponentsOwn) {
  const DirectionCase& c = GetParam();
  const Listing listing = RunDevices({std::string(c.variable) + "=null"});
  ASSERT_EQ(listing.status, 0) << listing.text;
  const std::vector<std::string> section = Section(listing.text, c.title);
  ASSERT_GE(section.size(), 3u) << listing.text;
  EXPECT_NE(section[0].find(c.capture ? "StartTX" : "StartRX"), std::string::npos);
  EXPECT_NE(section[1].find("-1  null  <- default: " + std::string(c.variable)), std::string::npos)
      << section[1];
  EXPECT_NE(section.back().find(std::string(c.variable) + "=NAME"), std::string::npos);
  int32_t index = 0;
  for (size_t i = 2; i + 1 < section.size(); ++i, ++index) {
    const std::string name = audiolink::AlsaDeviceName(index, c.capture);
    ASSERT_FALSE(name.empty()) << section[i];
    std::istringstream words(section[i]);
    int shown = -1;
    words >> shown;
    EXPECT_EQ(shown, index) << section[i];
    EXPECT_NE(section[i].find(" " + name), std::string::npos) << section[i];
    // Marked exactly when it is what -1 opens (null here).
    EXPECT_EQ(section[i].find(" * ") != std::string::npos, name == "null") << section[i];
  }
  EXPECT_EQ(audiolink::AlsaDeviceName(index, c.capture), "");
}

INSTANTIATE_TEST_SUITE_P(Directions, DevicesListing,
                         ::testing::Values(DirectionCase{"Capture", "AUDIOLINK_CAPTURE", true},
                                           DirectionCase{"Playback", "AUDIOLINK_PLAYBACK", false}),
                         [](const ::testing::TestParamInfo<DirectionCase>& info) {
                           return std::string(info.param.title);
                         });

// Whether it says there is no sound card follows what ALSA sees; unset
// variables leave ALSA's "default" as what -1 opens.
TEST(Devices, SaysWhetherThereIsASoundCard) {
  const Listing listing = RunDevices({});
  ASSERT_EQ(listing.status, 0) << listing.text;
  const bool none = audiolink::AlsaCardCount() == 0;
  EXPECT_EQ(listing.text.find("No sound card") != std::string::npos, none) << listing.text;
  EXPECT_EQ(listing.text.find("Sound cards: ") != std::string::npos, !none) << listing.text;
  EXPECT_NE(listing.text.find("-1  default  <- default: ALSA's \"default\""), std::string::npos)
      << listing.text;
}

}  // namespace
