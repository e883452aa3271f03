// The pre-shared key: Base64, the key file's text, and which files may hold
// it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/linux/private_mode.h"
#include "security/srtp_key.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/srtp_keys.h"

namespace audiolink {
namespace {

// --- Base64 --------------------------------------------------------------
struct Base64Case {
  const char* text;
  long size;  // -1: refused
  const char* bytes;
};

TEST(Base64, DecodesOnlyStrictText) {
  const Base64Case cases[] = {
      {"", 0, ""},
      {"TWFu", 3, "Man"},
      {"TWE=", 2, "Ma"},
      {"TQ==", 1, "M"},
      {"aGVsbG8gd29ybGQ=", 11, "hello world"},
      {"+/+/", 3, "\xfb\xff\xbf"},
      {"TWF", -1, ""},         // not a whole group
      {"TWFuT", -1, ""},       // nor here
      {"TW=u", -1, ""},        // padding inside
      {"T===", -1, ""},        // three padding characters
      {"====", -1, ""},        // nothing but padding
      {"TQ==TWFu", -1, ""},    // padding before the end
      {"TR==", -1, ""},        // bits set past the data
      {"TWF=", -1, ""},        // the same with one padding character
      {"TW-u", -1, ""},        // the URL-safe alphabet is not this one
      {"TW u", -1, ""},        // white space
      {"TWFu\n", -1, ""},      // a line end too
      {"TW\xc3\xa4", -1, ""},  // bytes outside ASCII
  };
  for (const Base64Case& c : cases) {
    uint8_t out[32];
    const long got = DecodeBase64(c.text, std::strlen(c.text), out, sizeof out);
    EXPECT_EQ(got, c.size) << '"' << c.text << '"';
    if (got >= 0 && got == c.size) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(got)), c.bytes)
          << c.text;
    }
  }
  // Never past capacity.
  uint8_t two[2];
  EXPECT_EQ(DecodeBase64("TWFu", 4, two, sizeof two), -1);
  EXPECT_EQ(DecodeBase64("TWE=", 4, two, sizeof two), 2);
}

TEST(Base64, EncodingDecodesBack) {
  uint8_t bytes[40];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t size = 0; size <= sizeof bytes; ++size) {
    const std::string text = EncodeBase64(bytes, size);
    uint8_t back[40];
    ASSERT_EQ(DecodeBase64(text.data(), text.size(), back, sizeof back), static_cast<long>(size))
        << text;
    EXPECT_EQ(std::memcmp(back, bytes, size), 0) << text;
  }
  EXPECT_EQ(EncodeBase64(reinterpret_cast<const uint8_t*>("Ma"), 2), "TWE=");
}

// --- The key file --------------------------------------------------------
struct KeyTextCase {
  std::string what;
  std::string text;
  KeyText verdict;
};

// What held key material is wiped when its scope ends, however it ends.
TEST(SrtpKey, WipeOnExitWipesOnEveryWayOut) {
  uint8_t buffer[kSrtpKeyBytes];
  auto fill = [&] { std::memset(buffer, 0xA5, sizeof buffer); };
  auto wiped = [&] {
    for (uint8_t byte : buffer) {
      if (byte != 0) return false;
    }
    return true;
  };
  fill();
  { const WipeOnExit wipe(buffer, sizeof buffer); }
  EXPECT_TRUE(wiped()) << "at the scope's end";
  fill();
  auto early = [&](bool leave) {
    const WipeOnExit wipe(buffer, sizeof buffer);
    if (leave) return 1;
    return 2;
  };
  EXPECT_EQ(early(true), 1);
  EXPECT_TRUE(wiped()) << "at an early return";
  fill();
  try {
    const WipeOnExit wipe(buffer, sizeof buffer);
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(wiped()) << "when an exception leaves";
}

TEST(SrtpKey, TextIsTheKeyAndTrailingWhiteSpaceOnly) {
  ASSERT_EQ(kKeyText.size(), kSrtpKeyTextChars);
  const KeyTextCase cases[] = {
      {"the key", kKeyText, KeyText::kValid},
      {"a line end", kKeyText + "\n", KeyText::kValid},
      {"CRLF", kKeyText + "\r\n", KeyText::kValid},
      {"spaces and tabs", kKeyText + " \t \n\n", KeyText::kValid},
      {"leading space", " " + kKeyText, KeyText::kNotBase64},
      {"the SDP's prefix", "inline:" + kKeyText, KeyText::kNotBase64},
      {"a lifetime after it", kKeyText + "|2^20", KeyText::kNotBase64},
      {"a second line", kKeyText + "\n" + kKeyText + "\n", KeyText::kNotBase64},
      {"a NUL after it", kKeyText + std::string(1, '\0'), KeyText::kNotBase64},
      {"a character short", kKeyText.substr(0, 39), KeyText::kNotBase64},
      {"a group short", kKeyText.substr(0, 36), KeyText::kWrongLength},
      {"a group more", kKeyText + "AAAA", KeyText::kWrongLength},
      {"32 bytes", EncodeBase64(KeyOf(3).bytes, 30) + EncodeBase64(KeyOf(3).bytes, 2),
       KeyText::kWrongLength},
      {"28 bytes, padded to 40", EncodeBase64(KeyOf(3).bytes, 28), KeyText::kWrongLength},
      {"padding inside", EncodeBase64(KeyOf(1).bytes, 1) + kKeyText.substr(4), KeyText::kNotBase64},
      {"empty", "", KeyText::kWrongLength},
      {"white space only", "\n", KeyText::kWrongLength},
  };
  for (const KeyTextCase& c : cases) {
    SrtpKey key = KeyOf(9);
    EXPECT_EQ(ParseKeyText(c.text.data(), c.text.size(), &key), c.verdict) << c.what;
    if (c.verdict == KeyText::kValid) {
      EXPECT_EQ(std::memcmp(key.bytes, KeyOf(0).bytes, kSrtpKeyBytes), 0) << c.what;
    }
  }
}

TEST(SrtpKey, OnlyARegularFileOnlyItsOwnerMayUse) {
  const struct {
    mode_t mode;
    KeyFile verdict;
  } cases[] = {
      {S_IFREG | 0600, KeyFile::kValid},        {S_IFREG | 0400, KeyFile::kValid},
      {S_IFREG | 0700, KeyFile::kValid},        {S_IFREG | 0640, KeyFile::kOpenToOthers},
      {S_IFREG | 0604, KeyFile::kOpenToOthers}, {S_IFREG | 0620, KeyFile::kOpenToOthers},
      {S_IFREG | 0602, KeyFile::kOpenToOthers}, {S_IFREG | 0610, KeyFile::kOpenToOthers},
      {S_IFREG | 0644, KeyFile::kOpenToOthers}, {S_IFDIR | 0700, KeyFile::kNotRegular},
      {S_IFIFO | 0600, KeyFile::kNotRegular},   {S_IFCHR | 0600, KeyFile::kNotRegular},
      {S_IFSOCK | 0600, KeyFile::kNotRegular},  {S_IFLNK | 0600, KeyFile::kNotRegular},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyFileOf(JudgePrivateFileMode(c.mode)), c.verdict) << std::oct << c.mode;
  }
}

class KeyFileTest : public ScratchDirectoryTest {};

// Real files: a FIFO is refused without blocking (nobody writes to it).
TEST_F(KeyFileTest, ReadsOnlyASafeFileHoldingAKey) {
  const std::string fifo = directory_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = directory_ + "/link";
  ASSERT_EQ(symlink("good", link.c_str()), 0);
  const struct {
    std::string path;
    KeyFile verdict;
  } cases[] = {
      {Write("good", kKeyText + "\n", 0600), KeyFile::kValid},
      {Write("readonly", kKeyText, 0400), KeyFile::kValid},
      {link, KeyFile::kValid},  // what counts is the file it names
      {Write("shared", kKeyText + "\n", 0644), KeyFile::kOpenToOthers},
      {Write("group", kKeyText + "\n", 0660), KeyFile::kOpenToOthers},
      {Write("long", kKeyText + std::string(300, ' '), 0600), KeyFile::kTooLong},
      {Write("bad", kKeyText.substr(1) + "!\n", 0600), KeyFile::kMalformed},
      {Write("empty", "", 0600), KeyFile::kMalformed},
      {fifo, KeyFile::kNotRegular},
      {directory_, KeyFile::kNotRegular},
      {"/dev/null", KeyFile::kNotRegular},
      {directory_ + "/missing", KeyFile::kUnreadable},
      {"", KeyFile::kUnreadable},
  };
  for (const auto& c : cases) {
    SrtpKey key = KeyOf(9);
    EXPECT_EQ(ReadKeyFile(c.path.c_str(), &key), c.verdict) << c.path;
    const bool same = std::memcmp(key.bytes, KeyOf(0).bytes, kSrtpKeyBytes) == 0;
    EXPECT_EQ(same, c.verdict == KeyFile::kValid) << c.path;
  }
}

}  // namespace
}  // namespace audiolink
