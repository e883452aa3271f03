// The voice path's settings (echo_path.h): the on/off switches' parser.
#include <gtest/gtest.h>

#include "voice/echo_path.h"

namespace audiolink {
namespace {

TEST(EchoSwitchParse, OnAndOffExactly) {
  const struct {
    const char* text;
    SwitchVerdict verdict;
  } cases[] = {{nullptr, SwitchVerdict::kUnset}, {"", SwitchVerdict::kUnset},
               {"on", SwitchVerdict::kOn},       {"off", SwitchVerdict::kOff},
               {"OFF", SwitchVerdict::kInvalid}, {"off ", SwitchVerdict::kInvalid},
               {"0", SwitchVerdict::kInvalid},   {"onn", SwitchVerdict::kInvalid}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSwitch(c.text), c.verdict) << (c.text ? c.text : "(null)");
  }
}

}  // namespace
}  // namespace audiolink
