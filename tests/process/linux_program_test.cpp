// What only the Linux build can be asked: the whole lifetime log of a run,
// a link thread that cannot be created, and standard descriptors closed
// with the shipped AudioLink component, whose socket and files would take
// their numbers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "case_runner.h"

namespace {

std::vector<std::string> RecorderEnvironment(const std::string& log) {
  std::vector<std::string> environment = InheritedEnvironment();
  environment.push_back(std::string("COM_CLASS_PATH=") + RECORDER_CLASS_DIR);
  environment.push_back("LINKREC_LOG=" + log);
  return environment;
}

TEST(LinuxProgram, CreatesRunsAndReleasesTheComponentOnce) {
  const std::string log = MakeScratchDirectory() + "/calls.log";
  ChildProcess child({LINKCTL_PROGRAM, "70", "30", "600", "abc"}, RecorderEnvironment(log));
  const ChildResult result = child.Finish("stop\n", 20000);
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected = {
      // CoCreateInstance: the factory, the object for IUnknown, the factory let go.
      "Factory.QueryInterface IClassFactory -> 0x00000000",
      "Factory.AddRef 2",
      "Factory.Release 1",
      "DllGetClassObject AudioLink IClassFactory -> 0x00000000",
      "QueryInterface IUnknown -> 0x00000000",
      "AddRef 2",
      "Release 1",
      "Factory.CreateInstance IUnknown -> 0x00000000",
      "Factory.Release 0",
      // OleRun, then IAudioLink into the LinkPtr and the temporary released.
      "QueryInterface IRunnableObject -> 0x80004002",
      "QueryInterface IAudioLink -> 0x00000000",
      "AddRef 2",
      "Release 1",
      "Open",
      "SetOptionsA 2 20 0 0",
      "SetNumber 600",
      "SetOptionsB 2 20 0 0 0 0",
      "SetTarget \"abc\" 3 6666",
      "StartRX -1",
      "StartTX -1",
      "SetSpeakerVolume -1 70",
      "SetMicrophoneVolume -1 30",
      "StopRX",
      "StopTX",
      "Close",
      "Release 0",
  };
  EXPECT_EQ(ReadLines(log), expected);
}

// The AudioLink component as it ships, with null or file devices and its
// files in a scratch directory.
std::vector<std::string> AudioLinkEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment = InheritedEnvironment();
  environment.push_back(std::string("COM_CLASS_PATH=") + AUDIOLINK_CLASS_DIR);
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// A loopback UDP port that was free a moment ago.
int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Started with standard input closed, linkctl has nothing to read: it shuts
// down at once, exit 0, and whatever reaches its UDP port meanwhile (a
// stranger sending words as fast as it can) is never read as a word. The
// playback device cannot be opened, so RX stays off and nothing but the
// program's input could take the datagrams off the socket that TX keeps.
// Whether a datagram is there at the program's first read is a race, so the
// run is repeated: a socket in the input's place loses it most times.
TEST(LinuxProgram, ClosedInputEndsTheProgramAndDatagramsAreNeverWords) {
  constexpr int kRuns = 8;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int port = FreeUdpPort();
    ASSERT_NE(port, 0);
    ChildProcess child({LINKCTL_PROGRAM, "50", "50", std::to_string(port), "127.0.0.1:9"},
                       AudioLinkEnvironment({"AUDIOLINK_CAPTURE=null",
                                             "AUDIOLINK_PLAYBACK=file:/nonexistent/heard.wav"}),
                       {0});
    std::atomic<bool> ended{false};
    std::thread stranger([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(port));
      const std::string words = "SetSpeakerVolume 7 GetSpeakerVolume\n";
      while (!ended.load()) {
        sendto(fd, words.data(), words.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sched_yield();
      }
      close(fd);
    });
    // Bounded: a program that waited on the socket as its input would not end.
    const ChildResult result = child.Finish("", 10000);
    ended = true;
    stranger.join();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    if (HasFailure()) break;
  }
}

// Started with standard output (or error, the log going there) closed, the
// answers (or log lines) are dropped: none lands in the stats file, the log
// file or the playback WAV, which the component opened meanwhile.
TEST(LinuxProgram, ClosedOutputDropsAnswersAndTheFilesStayIntact) {
  struct Case {
    int closed;
    const char* log;  // AUDIOLINK_LOG: "file" for a file in the scratch directory
  };
  for (const Case& test : {Case{1, "file"}, Case{2, "stderr"}}) {
    SCOPED_TRACE("descriptor " + std::to_string(test.closed) + " closed");
    const std::string directory = MakeScratchDirectory();
    const std::string stats = directory + "/stats", log = directory + "/log",
                      wav = directory + "/heard.wav";
    const std::string logSetting = std::string(test.log) == "file" ? log : test.log;
    ChildProcess child(
        {LINKCTL_PROGRAM, "50", "50", std::to_string(FreeUdpPort()), "127.0.0.1:9"},
        AudioLinkEnvironment({"AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=file:" + wav,
                              "AUDIOLINK_STATS=" + stats, "AUDIOLINK_LOG=" + logSetting}),
        {test.closed});
    const ChildResult result = child.Finish(
        "GetSpeakerVolume GetMicrophoneVolume pause resume GetSpeakerVolume stop", 20000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> statsLines = ReadLines(stats);
    ASSERT_FALSE(statsLines.empty());
    for (const std::string& line : statsLines) {
      EXPECT_EQ(line.rfind("t=", 0), 0u) << line;
      EXPECT_EQ(line.find_first_of("\r"), std::string::npos) << line;
    }
    for (const std::string& line : ReadLines(log)) {
      EXPECT_EQ(line.rfind("audiolink ", 0), 0u) << line;
      EXPECT_EQ(line.find_first_of("\r"), std::string::npos) << line;
    }
    // A WAV's RIFF size is the file's size less 8; bytes written past the
    // writer's back would break that or the header itself.
    const std::string bytes = FileBytes(wav);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    const uint32_t riffSize = static_cast<unsigned char>(bytes[4]) |
                              static_cast<unsigned char>(bytes[5]) << 8 |
                              static_cast<unsigned char>(bytes[6]) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(bytes[7])) << 24;
    EXPECT_EQ(riffSize + 8u, bytes.size());
  }
}

#ifndef LINKCTL_SANITIZED
// A thread stack larger than the address space allows: the link thread
// cannot be created, and the program ends at once instead of idling.
TEST(LinuxProgram, NoLinkThreadEndsTheProcessWithStatus3) {
  const std::string log = MakeScratchDirectory() + "/calls.log";
  for (const auto& [stackKb, expectedStatus] : {std::pair{"100000", 0}, std::pair{"1000000", 3}}) {
    const std::string limits =
        std::string("ulimit -s ") + stackKb + "; ulimit -v 500000; exec \"$0\" 1 2 3 x";
    ChildProcess child({"/bin/sh", "-c", limits, LINKCTL_PROGRAM}, RecorderEnvironment(log));
    const ChildResult result = child.Finish("GetSpeakerVolume stop", 20000);
    EXPECT_EQ(result.status, expectedStatus) << "stack " << stackKb << " KiB";
    EXPECT_EQ(result.out, expectedStatus == 0 ? "1\r" : "");
    EXPECT_EQ(result.err, expectedStatus == 0 ? "" : "\r\nabnormal program termination\r\n");
  }
}
#endif

}  // namespace
