// OpenRegularFile: what it takes and refuses, and that refusing never waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/file_mode.h"
#include "platform/regular_file.h"

namespace audiolink {
namespace {

TEST(RegularFile, JudgesEveryKindOfFile) {
  const struct {
    unsigned mode;
    FileVerdict verdict;
  } cases[] = {
      {S_IFREG | 0644, FileVerdict::kRegular},     {S_IFIFO | 0600, FileVerdict::kNotRegular},
      {S_IFCHR | 0666, FileVerdict::kNotRegular},  {S_IFBLK | 0660, FileVerdict::kNotRegular},
      {S_IFSOCK | 0777, FileVerdict::kNotRegular}, {S_IFDIR | 0755, FileVerdict::kNotRegular},
      {S_IFLNK | 0777, FileVerdict::kNotRegular},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(JudgeFileMode(test.mode), test.verdict) << std::oct << test.mode;
  }
}

class RegularFileOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/audiolink-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::string directory_;
};

// Each of these would block a plain open(2), or is no file to keep audio or
// counters in: every access refuses it at once (a test that blocks here
// fails on the test's own time limit).
TEST_F(RegularFileOpen, RefusesWhatIsNotARegularFile) {
  const std::string fifo = directory_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, directory_, std::string("/dev/null")}) {
    for (FileAccess access : {FileAccess::kRead, FileAccess::kRewrite, FileAccess::kAppend}) {
      errno = 0;
      EXPECT_EQ(OpenRegularFile(path.c_str(), access), -1)
          << path << " access " << static_cast<int>(access);
      EXPECT_NE(errno, 0);
    }
  }
}

TEST_F(RegularFileOpen, RegularFilesOpenBlockingAsAsked) {
  const std::string path = directory_ + "/file";
  EXPECT_EQ(OpenRegularFile(path.c_str(), FileAccess::kRead), -1);  // missing
  std::ofstream(path) << "old text";
  const struct {
    FileAccess access;
    const char* written;
    const char* after;
  } cases[] = {
      {FileAccess::kAppend, "+", "old text+"},
      {FileAccess::kRewrite, "new", "new"},
      {FileAccess::kRead, "", "new"},
  };
  for (const auto& test : cases) {
    const int fd = OpenRegularFile(path.c_str(), test.access);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    const std::string written = test.written;
    if (!written.empty()) {
      EXPECT_EQ(write(fd, written.data(), written.size()), static_cast<ssize_t>(written.size()));
    }
    close(fd);
    EXPECT_EQ(Contents(path), test.after);
  }
  std::filesystem::remove(path);
  const int created = OpenRegularFile(path.c_str(), FileAccess::kAppend);
  EXPECT_GE(created, 0);
  close(created);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// The stream the log and the stats line write through: the same refusals,
// at once, and the same files opened as asked.
TEST_F(RegularFileOpen, StreamsRefuseAndOpenAsTheDescriptorsDo) {
  const std::string fifo = directory_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, directory_, std::string("/dev/null")}) {
    for (FileAccess access : {FileAccess::kRead, FileAccess::kRewrite, FileAccess::kAppend}) {
      errno = 0;
      EXPECT_EQ(OpenRegularFileStream(path.c_str(), access), nullptr)
          << path << " access " << static_cast<int>(access);
      EXPECT_NE(errno, 0);
    }
  }
  const std::string path = directory_ + "/file";
  EXPECT_EQ(OpenRegularFileStream(path.c_str(), FileAccess::kRead), nullptr);  // missing
  const struct {
    FileAccess access;
    const char* written;
    const char* after;
  } cases[] = {
      {FileAccess::kAppend, "first", "first"},  // created
      {FileAccess::kAppend, "+", "first+"},
      {FileAccess::kRewrite, "new", "new"},
      {FileAccess::kRead, "", "new"},
  };
  for (const auto& test : cases) {
    std::FILE* stream = OpenRegularFileStream(path.c_str(), test.access);
    ASSERT_NE(stream, nullptr) << test.after;
    EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
    if (test.access == FileAccess::kRead) {
      char text[8] = {};
      EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 3u);
      EXPECT_STREQ(text, "new");
    } else {
      EXPECT_GE(std::fputs(test.written, stream), 0);
    }
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(Contents(path), test.after);
  }
}

}  // namespace
}  // namespace audiolink
