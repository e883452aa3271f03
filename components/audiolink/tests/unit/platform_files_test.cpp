// The platform's private file read, its whole-file replacement and its byte
// pipes, on Linux: what each refuses and why, at the system's level (the
// key file's, the SDP file's and the raw devices' tests see only what the
// component makes of it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/byte_pipe.h"
#include "platform/error_text.h"
#include "platform/file_replace.h"
#include "platform/private_file.h"
#include "tests/support/scratch_directory.h"

namespace audiolink {
namespace {

class PlatformFilesTest : public ScratchDirectoryTest {
 protected:
  std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The names in the directory, sorted, so that a temporary left behind
  // shows.
  std::string Names() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.insert(entry.path().filename().string());
    }
    std::string all;
    for (const std::string& name : names) all += name + " ";
    return all;
  }
};

// Every refusal, with the buffer's edge: a file of exactly the buffer's
// size is read, one byte more is too large.
TEST_F(PlatformFilesTest, PrivateReadTakesOnlyAPrivateRegularFileThatFits) {
  const std::string fifo = directory_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  constexpr size_t kCapacity = 16;
  const struct {
    std::string path;
    PrivateFile verdict;
    size_t bytes;
    int code;
  } cases[] = {
      {Write("fits", std::string(kCapacity, 'k'), 0600), PrivateFile::kRead, kCapacity, 0},
      {Write("short", "key\n", 0400), PrivateFile::kRead, 4, 0},
      {Write("empty", "", 0600), PrivateFile::kRead, 0, 0},
      {Write("over", std::string(kCapacity + 1, 'k'), 0600), PrivateFile::kTooLarge, 0, 0},
      {Write("group", "key\n", 0640), PrivateFile::kOpenToOthers, 0, 0},
      {Write("others", "key\n", 0602), PrivateFile::kOpenToOthers, 0, 0},
      {Write("run", "key\n", 0610), PrivateFile::kOpenToOthers, 0, 0},
      {fifo, PrivateFile::kNotRegular, 0, 0},
      {directory_, PrivateFile::kNotRegular, 0, 0},
      {"/dev/zero", PrivateFile::kNotRegular, 0, 0},
      {directory_ + "/missing", PrivateFile::kFailed, 0, ENOENT},
  };
  for (const auto& c : cases) {
    char buffer[kCapacity];
    const PrivateFileResult read = ReadPrivateFile(c.path.c_str(), buffer, sizeof buffer);
    EXPECT_EQ(read.verdict, c.verdict) << c.path;
    EXPECT_EQ(read.code, c.code) << c.path;
    if (c.verdict != PrivateFile::kRead) continue;
    EXPECT_EQ(read.bytes, c.bytes) << c.path;
    EXPECT_EQ(std::string(buffer, read.bytes), Contents(c.path)) << c.path;
  }
  EXPECT_STREQ(SystemErrorText(ENOENT).c_str(), std::strerror(ENOENT));
  EXPECT_STREQ(SystemErrorText(0).c_str(), "no error");
}

// A failure at any step leaves what the path named as it was, and no
// temporary beside it.
TEST_F(PlatformFilesTest, FailedReplacementLeavesTheOldFileAndNoTemporary) {
  const std::string old = Write("old.sdp", "keep", 0644);
  const std::string folder = directory_ + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Write("folder/inside", "x", 0600);

  ReplaceResult result = ReplaceFilePrivately((directory_ + "/no/a.sdp").c_str(), "v=0\r\n", 5);
  EXPECT_EQ(result.failed, ReplaceStep::kCreate);
  EXPECT_EQ(result.code, ENOENT);

  result = ReplaceFilePrivately(folder.c_str(), "v=0\r\n", 5);
  EXPECT_EQ(result.failed, ReplaceStep::kRename);
  EXPECT_EQ(result.code, EISDIR);
  EXPECT_EQ(Contents(folder + "/inside"), "x");

  // The write fails part way (no room beyond 4 bytes), as on a full disk.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const sighandler_t held = signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  result = ReplaceFilePrivately(old.c_str(), "v=0\r\nlonger than four", 21);
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, held);
  EXPECT_EQ(result.failed, ReplaceStep::kWrite);
  EXPECT_EQ(result.code, EFBIG);

  EXPECT_EQ(Contents(old), "keep");
  EXPECT_EQ(Names(), "folder old.sdp ");

  result = ReplaceFilePrivately(old.c_str(), "v=0\r\n", 5);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(Contents(old), "v=0\r\n");
}

// A FIFO's two ends as the raw devices meet them: nobody reading, bytes
// pending, the writer gone (end of file), the reader gone (no signal).
TEST_F(PlatformFilesTest, PipeSaysWhoIsAtTheOtherEnd) {
  const std::string fifo = directory_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PipeHandle writer;
  EXPECT_EQ(OpenPipe(fifo.c_str(), PipeOpen::kWriteOn, &writer).status, PipeStatus::kNoPeer);
  EXPECT_FALSE(writer.valid());

  PipeHandle reader;
  ASSERT_EQ(OpenPipe(fifo.c_str(), PipeOpen::kRead, &reader).status, PipeStatus::kDone);
  EXPECT_FALSE(IsRegularFile(reader));
  char buffer[8];
  EXPECT_EQ(ReadPipe(reader, buffer, sizeof buffer).status, PipeStatus::kNoPeer);

  ASSERT_EQ(OpenPipe(fifo.c_str(), PipeOpen::kWriteOn, &writer).status, PipeStatus::kDone);
  EXPECT_EQ(ReadPipe(reader, buffer, sizeof buffer).status, PipeStatus::kWouldBlock);
  const PipeResult wrote = WritePipe(writer, "abcdef", 6);
  EXPECT_EQ(wrote.status, PipeStatus::kDone);
  EXPECT_EQ(wrote.bytes, 6u);
  EXPECT_EQ(PipeBytesPending(writer), 6u);
  WaitPipeReadable(reader, 1000000000);
  const PipeResult read = ReadPipe(reader, buffer, sizeof buffer);
  EXPECT_EQ(read.status, PipeStatus::kDone);
  EXPECT_EQ(std::string(buffer, read.bytes), "abcdef");
  EXPECT_EQ(PipeBytesPending(writer), 0u);

  reader.reset();
  const PipeResult gone = WritePipe(writer, "x", 1);
  EXPECT_EQ(gone.status, PipeStatus::kNoPeer);
  EXPECT_EQ(gone.code, EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

  PipeHandle file;
  ASSERT_EQ(OpenPipe(Write("file", "", 0600).c_str(), PipeOpen::kWriteOn, &file).status,
            PipeStatus::kDone);
  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_EQ(OpenPipe((directory_ + "/missing").c_str(), PipeOpen::kRead, &file).code, ENOENT);
}

}  // namespace
}  // namespace audiolink
