// The WASAPI devices' pure parts (devices/wasapi_format.h), tested on
// Linux: names and indexes, the mix formats read or refused, and the
// conversion to and from 48 kHz mono 16-bit in every sample type.
#include "devices/wasapi_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace audiolink {
namespace {

struct NameCase {
  const char* name;
  WasapiTarget target;
  int index;
  const char* id;
};

TEST(WasapiName, ParsesEachForm) {
  const NameCase cases[] = {
      {"wasapi", WasapiTarget::kDefault, -1, ""},
      {"default", WasapiTarget::kDefault, -1, ""},
      {"wasapi:0", WasapiTarget::kIndex, 0, ""},
      {"wasapi:12", WasapiTarget::kIndex, 12, ""},
      {"wasapi:{0.0.0.00000000}.{a1b2-c3}", WasapiTarget::kId, -1, "{0.0.0.00000000}.{a1b2-c3}"},
      {"wasapi:", WasapiTarget::kBad, -1, ""},
      {"wasapi:12345", WasapiTarget::kBad, -1, ""},
      {"wasapi:-1", WasapiTarget::kBad, -1, ""},
      {"wasapi:speaker", WasapiTarget::kBad, -1, ""},
      {"wasapi:{a b}", WasapiTarget::kBad, -1, ""},
      {"wasapi:{a\\b}", WasapiTarget::kBad, -1, ""},
      {"pulse", WasapiTarget::kNotOurs, -1, ""},
      {"hw:0", WasapiTarget::kNotOurs, -1, ""},
      {"wasapi2", WasapiTarget::kNotOurs, -1, ""},
      {"", WasapiTarget::kNotOurs, -1, ""},
  };
  for (const NameCase& c : cases) {
    const WasapiName parsed = ParseWasapiName(c.name);
    EXPECT_EQ(parsed.target, c.target) << c.name;
    EXPECT_EQ(parsed.index, c.index) << c.name;
    EXPECT_EQ(parsed.id, c.id) << c.name;
    EXPECT_EQ(IsWasapiName(c.name), c.target != WasapiTarget::kNotOurs) << c.name;
  }
  EXPECT_EQ(ParseWasapiName("wasapi:{" + std::string(300, 'a') + "}").target, WasapiTarget::kBad);
}

TEST(WasapiName, IndexesFollowTheIdsSortedAndNameTheId) {
  // As the system might list them: not sorted.
  const std::vector<std::string> ids = {"{0.0.0.00000000}.{c}", "{0.0.0.00000000}.{a}",
                                        "{0.0.0.00000000}.{b}"};
  EXPECT_EQ(WasapiIndexName(ids, 0), "wasapi:{0.0.0.00000000}.{a}");
  EXPECT_EQ(WasapiIndexName(ids, 2), "wasapi:{0.0.0.00000000}.{c}");
  EXPECT_EQ(WasapiIndexName(ids, 3), "");
  EXPECT_EQ(WasapiIndexName(ids, -1), "");
  EXPECT_EQ(WasapiIndexName({}, 0), "");
  // What an index names picks the same endpoint again, by id or by place.
  for (int32_t index = 0; index < 3; ++index) {
    EXPECT_EQ(WasapiPick(ids, ParseWasapiName(WasapiIndexName(ids, index))), index);
    EXPECT_EQ(WasapiPick(ids, ParseWasapiName("wasapi:" + std::to_string(index))), index);
  }
  EXPECT_EQ(WasapiPick(ids, ParseWasapiName("wasapi:3")), -1);
  EXPECT_EQ(WasapiPick(ids, ParseWasapiName("wasapi:{0.0.0.00000000}.{d}")), -1);
  EXPECT_EQ(WasapiPick(ids, ParseWasapiName("wasapi")), -1);
  // An id we would not take back as a name is named by its place.
  EXPECT_EQ(WasapiIndexName({"{x y}"}, 0), "wasapi:0");
}

struct MixCase {
  MixFields fields;
  bool read;
  SampleKind kind;
  int frameBytes;
};

TEST(WasapiMix, ReadsWhatWeConvertAndRefusesTheRest) {
  const MixCase cases[] = {
      {{3, 2, 48000, 8, 32, 0, 0}, true, SampleKind::kFloat32, 8},
      {{0xFFFE, 2, 44100, 8, 32, 32, 3}, true, SampleKind::kFloat32, 8},
      {{1, 1, 48000, 2, 16, 0, 0}, true, SampleKind::kInt16, 2},
      {{0xFFFE, 6, 48000, 12, 16, 16, 1}, true, SampleKind::kInt16, 12},
      {{0xFFFE, 2, 48000, 8, 32, 24, 1}, true, SampleKind::kInt32, 8},
      {{1, 2, 96000, 8, 32, 0, 0}, true, SampleKind::kInt32, 8},
      {{1, 2, 48000, 6, 24, 0, 0}, false, SampleKind::kInt16, 0},        // packed 24-bit
      {{3, 2, 48000, 16, 64, 0, 0}, false, SampleKind::kInt16, 0},       // double
      {{0xFFFE, 2, 48000, 8, 32, 32, 2}, false, SampleKind::kInt16, 0},  // not PCM or float
      {{0x55, 2, 48000, 4, 16, 0, 0}, false, SampleKind::kInt16, 0},     // compressed
      {{1, 0, 48000, 0, 16, 0, 0}, false, SampleKind::kInt16, 0},
      {{1, 33, 48000, 66, 16, 0, 0}, false, SampleKind::kInt16, 0},
      {{1, 2, 0, 4, 16, 0, 0}, false, SampleKind::kInt16, 0},
      {{1, 2, 48000, 5, 16, 0, 0}, false, SampleKind::kInt16, 0},  // block does not fit
  };
  for (const MixCase& c : cases) {
    MixFormat mix;
    std::string refusal;
    const bool read = ReadMix(c.fields, &mix, &refusal);
    EXPECT_EQ(read, c.read) << c.fields.tag << "/" << c.fields.bitsPerSample;
    EXPECT_EQ(refusal.empty(), c.read) << refusal;
    if (!read || !c.read) continue;
    EXPECT_EQ(mix.kind, c.kind);
    EXPECT_EQ(mix.frameBytes, c.frameBytes);
    EXPECT_EQ(mix.channels, c.fields.channels);
    EXPECT_EQ(mix.rate, static_cast<int>(c.fields.rate));
  }
}

MixFormat Mix(SampleKind kind, int channels) {
  MixFormat mix;
  mix.rate = 48000;
  mix.channels = channels;
  mix.kind = kind;
  mix.frameBytes = channels * (kind == SampleKind::kInt16 ? 2 : 4);
  return mix;
}

// Mono out to every sample type and channel count and back in is the same
// signal (to within float's rounding of one step), full scale included.
TEST(WasapiMix, MonoThereAndBackIsTheSame) {
  const std::vector<int16_t> mono = {0, 1, -1, 1000, -1000, 32767, -32768, 12345, -23456};
  const int frames = static_cast<int>(mono.size());
  for (SampleKind kind : {SampleKind::kInt16, SampleKind::kInt32, SampleKind::kFloat32}) {
    for (int channels : {1, 2, 6}) {
      const MixFormat mix = Mix(kind, channels);
      std::vector<uint8_t> data(static_cast<size_t>(frames * mix.frameBytes), 0xAA);
      MonoToMix(mono.data(), frames, mix, data.data());
      std::vector<int16_t> back(mono.size(), 7);
      MixToMono(data.data(), frames, mix, back.data());
      for (size_t i = 0; i < mono.size(); ++i) {
        EXPECT_NEAR(back[i], mono[i], kind == SampleKind::kFloat32 ? 1 : 0)
            << static_cast<int>(kind) << " " << channels << " " << i;
      }
    }
  }
}

// Down-mixing takes the channels' mean, saturated at full scale (a float
// endpoint may carry more than full scale, or not a number at all).
TEST(WasapiMix, DownMixTakesTheMean) {
  const float floats[] = {
      0.5f, -0.25f, 2.0f, 2.0f, -3.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  std::vector<uint8_t> data(sizeof floats);
  std::memcpy(data.data(), floats, sizeof floats);
  int16_t mono[4] = {};
  MixToMono(data.data(), 4, Mix(SampleKind::kFloat32, 2), mono);
  EXPECT_EQ(mono[0], 4096);    // (0.5 - 0.25) / 2 of 32768
  EXPECT_EQ(mono[1], 32767);   // a mean of 2.0
  EXPECT_EQ(mono[2], -32768);  // a mean of -1.5
  EXPECT_EQ(mono[3], 8192);    // the NaN counts as silence
  const int16_t ints[] = {1000, 3000, -32768, -32768, 32767, -32768};
  std::vector<uint8_t> intData(sizeof ints);
  std::memcpy(intData.data(), ints, sizeof ints);
  MixToMono(intData.data(), 3, Mix(SampleKind::kInt16, 2), mono);
  EXPECT_EQ(mono[0], 2000);
  EXPECT_EQ(mono[1], -32768);
  EXPECT_EQ(mono[2], 0);
}

}  // namespace
}  // namespace audiolink
