// devices/wav_riff.h: the verdicts on valid, odd and hostile headers, the
// samples' conversion, and the writer's header read back.
#include "devices/wav_riff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, as every RIFF number is little-endian; the casts keep only the lowest
// 16 bits of value, so 0x12345 puts 0x45 then 0x23.
void Put16(Bytes* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

// Low half then high half, so 48000 (0x0000BB80) lands as 80 BB 00 00.
void Put32(Bytes* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Copies exactly four characters, so id must hold at least four; a literal's terminating zero is
// not written.
void PutId(Bytes* out, const char* id) {
  out->insert(out->end(), id, id + 4);
}

// The fields of one fmt chunk; the defaults are PCM (tag 1), mono, 48 kHz, 16-bit, which is what
// kMono16 stands for.
struct Fmt {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  int frameBytes = -1;         // channels * bits / 8 when -1
  uint16_t subTag = 0;         // extensible only
  uint8_t subFormatTail0 = 0;  // the GUID's third byte, 0 in PCM's and float's
};

// Builds the fmt body: 16 bytes for any tag but 0xFFFE, 40 with the extensible part, which is why
// extensible files put their data at 68 (12 + 8 + 40 + 8) rather than 44 (12 + 8 + 16 + 8).
Bytes FmtBody(const Fmt& fmt) {
  Bytes body;
  // A given frameBytes overrides the computed one, so that cases can make block align disagree
  // with channels and bits.
  const uint16_t frameBytes =
      static_cast<uint16_t>(fmt.frameBytes >= 0 ? fmt.frameBytes : fmt.channels * fmt.bits / 8);
  Put16(&body, fmt.tag);
  Put16(&body, fmt.channels);
  Put32(&body, fmt.rate);
  // The byte rate, e.g. 48000 * 2 = 96000 for mono 16-bit.
  Put32(&body, fmt.rate * frameBytes);
  Put16(&body, frameBytes);
  Put16(&body, fmt.bits);
  if (fmt.tag == 0xFFFE) {
    // An extension size of 22: valid bits (2), channel mask (4) and the 16-byte sub-format, whose
    // first two bytes are subTag and whose other fourteen are the tail.
    Put16(&body, 22);
    Put16(&body, fmt.bits);
    Put32(&body, 0);  // channel mask
    Put16(&body, fmt.subTag);
    // Only the tail's first byte varies, so a case can give a sub-format that matches in its tag
    // but differs after it (ExtensibleOtherGuid).
    const uint8_t tail[14] = {fmt.subFormatTail0,
                              0x00,
                              0x00,
                              0x00,
                              0x10,
                              0x00,
                              0x80,
                              0x00,
                              0x00,
                              0xAA,
                              0x00,
                              0x38,
                              0x9B,
                              0x71};
    body.insert(body.end(), tail, tail + sizeof tail);
  }
  return body;
}

// A chunk as the file holds it: id, size (the body's unless given), body
// and the pad byte after an odd one.
Bytes Chunk(const char* id, const Bytes& body, int64_t size = -1) {
  Bytes out;
  PutId(&out, id);
  // A given size is written as is, letting cases claim more or fewer bytes than follow (FmtHuge,
  // DataZeroRunsToTheEnd).
  Put32(&out, size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  // The pad byte is not counted in the size field: a 3-byte junk body takes 8 + 3 + 1 = 12 bytes
  // of file.
  if (body.size() % 2 == 1) out.push_back(0);
  return out;
}

// The RIFF size counts "WAVE" and every chunk, pads included, so it is right by construction; riff
// swaps the first id to test a wrong one.
Bytes Wave(const std::vector<Bytes>& chunks, const char* riff = "RIFF") {
  Bytes out;
  PutId(&out, riff);
  size_t total = 4;
  for (const Bytes& chunk : chunks) total += chunk.size();
  Put32(&out, static_cast<uint32_t>(total));
  PutId(&out, "WAVE");
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// Header tests look only at where the data lies and how long it is, so its contents are a fixed
// filler.
Bytes Data(size_t bytes) {
  return Bytes(bytes, 0x11);
}

// Hands the parser at most kWavHeaderBound bytes but the whole file's size, as a reader that reads
// only the head of a file would; a data chunk that starts beyond the bound (DataPastTheBound) is
// then not in the buffer.
WavVerdict Judge(const Bytes& file, WavFormat* format) {
  const size_t size = file.size() < kWavHeaderBound ? file.size() : kWavHeaderBound;
  return ParseWavHeader(file.data(), size, file.size(), format);
}

// One file with its expected verdict; channels, encoding, dataOffset and dataBytes are checked
// only when the verdict is kAccepted, so refused cases fill them with placeholders.
struct HeaderCase {
  const char* name;
  Bytes file;
  WavVerdict verdict;
  // When accepted:
  int channels;
  WavEncoding encoding;
  uint64_t dataOffset;
  uint64_t dataBytes;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
  *out << c.name;
}

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, GetsItsVerdict) {
  const HeaderCase& c = GetParam();
  WavFormat format;
  // Parses a second time only to put the verdict's text in the failure message.
  ASSERT_EQ(Judge(c.file, &format), c.verdict) << WavVerdictText(Judge(c.file, &format));
  if (c.verdict != WavVerdict::kAccepted) return;
  EXPECT_EQ(format.channels, c.channels);
  EXPECT_EQ(format.encoding, c.encoding);
  EXPECT_EQ(format.dataOffset, c.dataOffset);
  EXPECT_EQ(format.dataBytes, c.dataBytes);
  // However a size field lies, the accepted data region lies wholly inside the file.
  EXPECT_LE(format.dataOffset + format.dataBytes, c.file.size());
}

const Fmt kMono16;
const WavEncoding k16 = WavEncoding::kPcm16;
const auto kOk = WavVerdict::kAccepted;

// frameBytes -1 leaves block align computed; the other arguments are given as is, odd or hostile
// values included.
Fmt With(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int frameBytes = -1,
         uint16_t subTag = 0, uint8_t tail0 = 0) {
  Fmt fmt;
  fmt.tag = tag;
  fmt.channels = channels;
  fmt.rate = rate;
  fmt.bits = bits;
  fmt.frameBytes = frameBytes;
  fmt.subTag = subTag;
  fmt.subFormatTail0 = tail0;
  return fmt;
}

// FmtCut(14) cuts the standard 16-byte body short, which must be refused as kFmtTooShort.
Bytes FmtCut(size_t bytes) {
  Bytes body = FmtBody(kMono16);
  body.resize(bytes);
  return body;
}

// An extensible tag whose body stops at 18 bytes, just after cbSize, lacks the sub-format that
// names the encoding.
Bytes ExtensibleCut(size_t bytes) {
  Bytes body = FmtBody(With(0xFFFE, 1, 48000, 16, -1, 1));
  body.resize(bytes);
  return body;
}

// Offsets follow from the chunk sizes: a LIST of 26 makes 12 + 34 + 24 + 8 = 78, an 18-byte fmt
// makes 46, a 3-byte junk padded to 4 makes 56. Data sizes that pass the file's end, are all ones
// or are zero run to the end, and are then cut to whole frames (7 bytes of stereo 16-bit give 4).
INSTANTIATE_TEST_SUITE_P(
    Cases, Header,
    ::testing::Values(
        HeaderCase{"Pcm16Mono", Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("data", Data(8))}),
                   kOk, 1, k16, 44, 8},
        HeaderCase{"Pcm8Stereo",
                   Wave({Chunk("fmt ", FmtBody(With(1, 2, 48000, 8))), Chunk("data", Data(6))}),
                   kOk, 2, WavEncoding::kPcmU8, 44, 6},
        HeaderCase{"Pcm24",
                   Wave({Chunk("fmt ", FmtBody(With(1, 1, 48000, 24))), Chunk("data", Data(6))}),
                   kOk, 1, WavEncoding::kPcm24, 44, 6},
        HeaderCase{"Pcm32",
                   Wave({Chunk("fmt ", FmtBody(With(1, 1, 48000, 32))), Chunk("data", Data(8))}),
                   kOk, 1, WavEncoding::kPcm32, 44, 8},
        HeaderCase{"Float32",
                   Wave({Chunk("fmt ", FmtBody(With(3, 2, 48000, 32))), Chunk("data", Data(16))}),
                   kOk, 2, WavEncoding::kFloat32, 44, 16},
        HeaderCase{"Float64",
                   Wave({Chunk("fmt ", FmtBody(With(3, 1, 48000, 64))), Chunk("data", Data(16))}),
                   kOk, 1, WavEncoding::kFloat64, 44, 16},
        HeaderCase{"ExtensiblePcm24",
                   Wave({Chunk("fmt ", FmtBody(With(0xFFFE, 2, 48000, 24, -1, 1))),
                         Chunk("data", Data(12))}),
                   kOk, 2, WavEncoding::kPcm24, 68, 12},
        HeaderCase{"ExtensibleFloat",
                   Wave({Chunk("fmt ", FmtBody(With(0xFFFE, 1, 48000, 32, -1, 3))),
                         Chunk("data", Data(8))}),
                   kOk, 1, WavEncoding::kFloat32, 68, 8},
        HeaderCase{"ExtensibleOtherGuid",
                   Wave({Chunk("fmt ", FmtBody(With(0xFFFE, 1, 48000, 16, -1, 1, 0x01))),
                         Chunk("data", Data(8))}),
                   WavVerdict::kUnsupportedFormatTag, 0, k16, 0, 0},
        HeaderCase{"ExtensibleOtherSubTag",
                   Wave({Chunk("fmt ", FmtBody(With(0xFFFE, 1, 48000, 16, -1, 2))),
                         Chunk("data", Data(8))}),
                   WavVerdict::kUnsupportedFormatTag, 0, k16, 0, 0},
        HeaderCase{"ExtensibleTooShort",
                   Wave({Chunk("fmt ", ExtensibleCut(18)), Chunk("data", Data(8))}),
                   WavVerdict::kFmtTooShort, 0, k16, 0, 0},
        HeaderCase{"FmtTooShort", Wave({Chunk("fmt ", FmtCut(14)), Chunk("data", Data(8))}),
                   WavVerdict::kFmtTooShort, 0, k16, 0, 0},
        HeaderCase{"FmtLongerThanNeeded",
                   Wave({Chunk("fmt ",
                               [] {
                                 Bytes body = FmtBody(kMono16);
                                 body.resize(18);  // a cbSize of 0, as some writers add
                                 return body;
                               }()),
                         Chunk("data", Data(8))}),
                   kOk, 1, k16, 46, 8},
        HeaderCase{"Adpcm",
                   Wave({Chunk("fmt ", FmtBody(With(2, 1, 48000, 4, 1))), Chunk("data", Data(8))}),
                   WavVerdict::kUnsupportedFormatTag, 0, k16, 0, 0},
        HeaderCase{"Pcm12",
                   Wave({Chunk("fmt ", FmtBody(With(1, 1, 48000, 12, 2))), Chunk("data", Data(8))}),
                   WavVerdict::kUnsupportedBits, 0, k16, 0, 0},
        HeaderCase{"Float16",
                   Wave({Chunk("fmt ", FmtBody(With(3, 1, 48000, 16))), Chunk("data", Data(8))}),
                   WavVerdict::kUnsupportedBits, 0, k16, 0, 0},
        HeaderCase{"NoChannels",
                   Wave({Chunk("fmt ", FmtBody(With(1, 0, 48000, 16))), Chunk("data", Data(8))}),
                   WavVerdict::kNoChannels, 0, k16, 0, 0},
        HeaderCase{"ThirtyTwoChannels",
                   Wave({Chunk("fmt ", FmtBody(With(1, 32, 48000, 16))), Chunk("data", Data(128))}),
                   kOk, 32, k16, 44, 128},
        HeaderCase{"ThirtyThreeChannels",
                   Wave({Chunk("fmt ", FmtBody(With(1, 33, 48000, 16))), Chunk("data", Data(132))}),
                   WavVerdict::kTooManyChannels, 0, k16, 0, 0},
        HeaderCase{"Rate44100",
                   Wave({Chunk("fmt ", FmtBody(With(1, 1, 44100, 16))), Chunk("data", Data(8))}),
                   WavVerdict::kWrongSampleRate, 0, k16, 0, 0},
        HeaderCase{"BlockAlignWrong",
                   Wave({Chunk("fmt ", FmtBody(With(1, 2, 48000, 16, 2))), Chunk("data", Data(8))}),
                   WavVerdict::kBlockAlignMismatch, 0, k16, 0, 0},
        HeaderCase{"ListBeforeFmt",
                   Wave({Chunk("LIST", Data(26)), Chunk("fmt ", FmtBody(kMono16)),
                         Chunk("data", Data(8))}),
                   kOk, 1, k16, 78, 8},
        HeaderCase{
            "OddChunkPadded",
            Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("junk", Data(3)), Chunk("data", Data(8))}),
            kOk, 1, k16, 56, 8},
        HeaderCase{"DataBeforeFmt", Wave({Chunk("data", Data(8)), Chunk("fmt ", FmtBody(kMono16))}),
                   WavVerdict::kNoFmtChunk, 0, k16, 0, 0},
        HeaderCase{"NoData", Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("LIST", Data(4))}),
                   WavVerdict::kNoDataChunk, 0, k16, 0, 0},
        HeaderCase{"Rifx", Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("data", Data(8))}, "RIFX"),
                   WavVerdict::kNotRiffWave, 0, k16, 0, 0},
        HeaderCase{"ListHuge",
                   Wave({Chunk("LIST", Data(4), 0xFFFFFFF0), Chunk("fmt ", FmtBody(kMono16)),
                         Chunk("data", Data(8))}),
                   WavVerdict::kChunkPastEnd, 0, k16, 0, 0},
        HeaderCase{"FmtHuge",
                   Wave({Chunk("fmt ", FmtBody(kMono16), 0xFFFFFFFF), Chunk("data", Data(8))}),
                   WavVerdict::kChunkPastEnd, 0, k16, 0, 0},
        HeaderCase{"DataHugeIsCut",
                   Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("data", Data(10), 0x7FFFFFFF)}),
                   kOk, 1, k16, 44, 10},
        HeaderCase{"DataAllOnesRunsToTheEnd",
                   Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("data", Data(12), 0xFFFFFFFF)}),
                   kOk, 1, k16, 44, 12},
        HeaderCase{"DataZeroRunsToTheEnd",
                   Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("data", Data(12), 0)}), kOk, 1, k16,
                   44, 12},
        HeaderCase{"DataShortOfAFrame",
                   Wave({Chunk("fmt ", FmtBody(With(1, 2, 48000, 16))), Chunk("data", Data(7), 7)}),
                   kOk, 2, k16, 44, 4},
        HeaderCase{"DataPastTheBound",
                   Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("JUNK", Data(70000)),
                         Chunk("data", Data(8))}),
                   WavVerdict::kHeaderTooLong, 0, k16, 0, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Every prefix of a valid header is refused, each for what it lacks; from
// the header's end on, the data is what the prefix holds, in whole frames.
TEST(HeaderPrefix, EveryCutGetsItsVerdict) {
  // Stereo 16-bit, so a frame is 4 bytes: 12 bytes of RIFF header, 24 of fmt, 8 of data header and
  // 16 of data.
  const Bytes file = Wave({Chunk("fmt ", FmtBody(With(1, 2, 48000, 16))), Chunk("data", Data(16))});
  ASSERT_EQ(file.size(), 60u);
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    WavFormat format;
    // Buffer and file size are both cut, as for a file that really ends there.
    const WavVerdict verdict = ParseWavHeader(file.data(), cut, cut, &format);
    WavVerdict expected = WavVerdict::kAccepted;
    if (cut < 12) {
      expected = WavVerdict::kNotRiffWave;
    } else if (cut < 20) {
      expected = WavVerdict::kNoFmtChunk;  // not even a chunk header
    } else if (cut < 36) {
      expected = WavVerdict::kChunkPastEnd;  // fmt's 16 bytes are not all there
    } else if (cut < 44) {
      expected = WavVerdict::kNoDataChunk;
    }
    ASSERT_EQ(verdict, expected) << "cut at " << cut;
    if (expected == WavVerdict::kAccepted) {
      // Whatever data lies past byte 44 is taken in whole frames: a cut at 50 leaves 6 bytes,
      // which gives 4.
      EXPECT_EQ(format.dataBytes, (cut - 44) / 4 * 4) << "cut at " << cut;
    }
  }
}

// A buffer shorter than the file (as the reader's bounded read gives it)
// is never read past.
TEST(HeaderPrefix, IsNotReadPastItsSize) {
  const Bytes file = Wave({Chunk("fmt ", FmtBody(kMono16)), Chunk("data", Data(8))});
  for (size_t cut = 0; cut < 44; ++cut) {
    // The prefix is a vector of exactly cut bytes while the file size passed stays the whole
    // file's, so only the buffer size can stop the parser.
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    WavFormat format;
    EXPECT_NE(ParseWavHeader(prefix.data(), prefix.size(), file.size(), &format),
              WavVerdict::kAccepted)
        << "cut at " << cut;
  }
}

// One mono run of samples in one encoding; sampleBytes is then also the frame size.
struct DecodeCase {
  const char* name;
  WavEncoding encoding;
  int sampleBytes;
  Bytes bytes;
  std::vector<int16_t> samples;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesSixteenBits) {
  const DecodeCase& c = GetParam();
  WavFormat format;
  format.channels = 1;
  format.encoding = c.encoding;
  format.frameBytes = c.sampleBytes;
  // Filled with 7 so that a sample the decoder leaves unwritten shows in the comparison.
  std::vector<int16_t> samples(c.samples.size(), 7);
  // The count passed is frames, equal to samples here since the format is mono.
  DecodeWavFrames(format, c.bytes.data(), samples.size(), samples.data());
  EXPECT_EQ(samples, c.samples);
}

// The values' bytes are copied in the host's byte order.
Bytes Floats(std::vector<float> values) {
  Bytes out(values.size() * 4);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

Bytes Doubles(std::vector<double> values) {
  Bytes out(values.size() * 8);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, Decode,
    ::testing::Values(
        DecodeCase{
            "U8", WavEncoding::kPcmU8, 1, {0, 127, 128, 129, 255}, {-32768, -256, 0, 256, 32512}},
        DecodeCase{"S16",
                   WavEncoding::kPcm16,
                   2,
                   {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x34, 0x12},
                   {-32768, 32767, -1, 0x1234}},
        DecodeCase{"S24TopBits",
                   WavEncoding::kPcm24,
                   3,
                   {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12},
                   {32767, -32768, -1, 0x1234}},
        DecodeCase{"S32TopBits",
                   WavEncoding::kPcm32,
                   4,
                   {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF},
                   {32767, -32768, -1}},
        // Times 32767, to nearest (16383.5 to the even 16384), clipped; NaN
        // is silence.
        DecodeCase{
            "Float",
            WavEncoding::kFloat32,
            4,
            Floats({0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 0.001f, NAN, INFINITY, -INFINITY}),
            {16384, -16384, 32767, -32767, 32767, -32768, 33, 0, 32767, -32768}},
        DecodeCase{"Double",
                   WavEncoding::kFloat64,
                   8,
                   Doubles({0.5, -1.0, 2.0, -2.0, 0.25 / 32767, NAN}),
                   {16384, -32767, 32767, -32768, 0, 0}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Zero bytes of data included: a header whose data size is 0 with nothing after it is still
// accepted, with no data.
TEST(WrittenHeader, IsReadBackAsMono16) {
  for (uint64_t dataBytes : {uint64_t{0}, uint64_t{2}, uint64_t{96000}}) {
    Bytes file(kWavWrittenHeaderBytes);
    MakeWavHeader(dataBytes, file.data());
    // Appends the data the header announces, so the parser sees a file of the stated length.
    file.resize(file.size() + dataBytes);
    WavFormat format;
    ASSERT_EQ(Judge(file, &format), WavVerdict::kAccepted);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.encoding, WavEncoding::kPcm16);
    EXPECT_EQ(format.dataOffset, kWavWrittenHeaderBytes);
    EXPECT_EQ(format.dataBytes, dataBytes);
  }
}

TEST(WrittenHeader, SizesStopWhereRiffCanSayThem) {
  uint8_t header[kWavWrittenHeaderBytes];
  // 2^33 bytes is past what a 32-bit size can say, so the written sizes are capped.
  MakeWavHeader(uint64_t{1} << 33, header);
  // Bytes 4 to 7 hold the RIFF size, little-endian; the top byte is widened to uint32_t because
  // header[7] << 24 as an int would overflow for values from 0x80 up.
  const uint32_t riff =
      header[4] | (header[5] << 8) | (header[6] << 16) | (uint32_t{header[7]} << 24);
  const uint32_t data =
      header[40] | (header[41] << 8) | (header[42] << 16) | (uint32_t{header[43]} << 24);
  EXPECT_EQ(data, kWavMaxDataBytes);
  // The RIFF size is the data size plus the 36 header bytes that follow the RIFF size field (44 -
  // 8).
  EXPECT_EQ(uint64_t{riff}, kWavMaxDataBytes + 36);
  EXPECT_NE(data, 0xFFFFFFFFu);  // which readers take as "to the end"
  // An even data size needs no pad byte after the data.
  EXPECT_EQ(data % 2, 0u);
}

}  // namespace
}  // namespace audiolink
