// The target text: split into host and port, and a BSTR's UTF-16 made UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "net/target.h"

namespace audiolink {
namespace {

struct TargetCase {
  const char* name;
  const char* text;
  int32_t port;  // the default, when the text names none
  bool valid;
  const char* host;
  uint16_t gotPort;
};

void PrintTo(const TargetCase& c, std::ostream* out) {
  *out << c.name;
}

class TargetCases : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetCases, Splits) {
  const TargetCase& c = GetParam();
  TargetText got{};
  ASSERT_EQ(SplitTarget(c.text, c.port, &got), c.valid) << c.text;
  if (!c.valid) return;
  EXPECT_EQ(got.host, c.host);
  EXPECT_EQ(got.port, c.gotPort);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetCases,
    ::testing::Values(
        TargetCase{"Name", "peer.example", 6666, true, "peer.example", 6666},
        TargetCase{"Ipv4", "10.1.2.3", 6666, true, "10.1.2.3", 6666},
        TargetCase{"Ipv4WithPort", "10.1.2.3:5002", 6666, true, "10.1.2.3", 5002},
        TargetCase{"Ipv6", "::1", 6666, true, "::1", 6666},
        TargetCase{"Ipv6EndingLikeAPort", "fe80::1:2", 7, true, "fe80::1:2", 7},
        TargetCase{"Ipv6Bracketed", "[::1]", 6666, true, "::1", 6666},
        TargetCase{"Ipv6BracketedWithPort", "[::1]:5002", 6666, true, "::1", 5002},
        TargetCase{"HighestPort", "host:65535", 0, true, "host", 65535},
        TargetCase{"Empty", "", 6666, false, "", 0},
        TargetCase{"ColonWithoutPort", "host:", 6666, false, "", 0},
        TargetCase{"PortWithoutHost", ":5002", 6666, false, "", 0},
        TargetCase{"PortZero", "host:0", 6666, false, "", 0},
        TargetCase{"PortTooHigh", "host:65536", 6666, false, "", 0},
        TargetCase{"PortNotANumber", "host:50x2", 6666, false, "", 0},
        TargetCase{"DefaultPortZero", "host", 0, false, "", 0},
        TargetCase{"DefaultPortTooHigh", "host", 70000, false, "", 0},
        TargetCase{"BracketUnclosed", "[::1", 6666, false, "", 0},
        TargetCase{"BracketThenPortWithoutColon", "[::1]5002", 6666, false, "", 0},
        TargetCase{"BracketedName", "[host]:5002", 6666, false, "", 0},
        TargetCase{"WhiteSpace", "a b", 6666, false, "", 0}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });
// clang-format on

TEST(Target, Utf16BecomesUtf8AndBadSurrogatesAreRefused) {
  struct {
    std::u16string units;
    bool valid;
    std::string text;
  } cases[] = {{u"h\u00e9\u20ac", true, "h\xC3\xA9\xE2\x82\xAC"},
               {std::u16string{0xD83D, 0xDE00}, true, "\xF0\x9F\x98\x80"},
               {std::u16string{0xD83D}, false, ""},
               {std::u16string{0xDE00, 'a'}, false, ""}};
  for (const auto& c : cases) {
    // A BSTR by hand: byte length, units, terminator.
    std::vector<char16_t> storage(c.units.size() + 3);
    const uint32_t bytes = static_cast<uint32_t>(c.units.size() * 2);
    std::memcpy(storage.data(), &bytes, sizeof bytes);
    std::copy(c.units.begin(), c.units.end(), storage.begin() + 2);
    std::string got;
    EXPECT_EQ(Utf8FromBstr(storage.data() + 2, &got), c.valid);
    if (c.valid) {
      EXPECT_EQ(got, c.text);
    }
  }
  std::string got;
  EXPECT_FALSE(Utf8FromBstr(nullptr, &got));
}

}  // namespace
}  // namespace audiolink
