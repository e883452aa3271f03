// Two linkctl programs over loopback with raw pipes as devices: A's capture
// is a FIFO a test thread writes tones into, B's playback a FIFO the test
// reads. Judged by what a stall of the machine cannot break: which tones
// arrive, at what level and pitch, in what order, with silence where the
// writer paused, and both programs ending at once when told to, with their
// partners gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "link_process.h"
#include "wav_tools.h"

namespace {

constexpr double kAmplitude = 8000;
constexpr size_t kWindow = kRate / 40;  // 25 ms

// Writes `seconds` of a tone to fd in 20 ms pieces at real-time pace, as a
// recorder would.
void WriteTone(int fd, double hertz, double seconds, int64_t* phase) {
  const int pieces = static_cast<int>(seconds * 50);
  auto due = std::chrono::steady_clock::now();
  for (int p = 0; p < pieces; ++p) {
    uint8_t bytes[960 * 2];
    for (int i = 0; i < 960; ++i, ++*phase) {
      const auto s = static_cast<int16_t>(std::lround(
          kAmplitude * std::sin(2 * M_PI * hertz * static_cast<double>(*phase) / kRate)));
      bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xff);
      bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    if (write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return;
    due += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(due);
  }
}

struct Span {
  size_t first = 0, last = 0;  // windows where the tone stands out
  size_t count = 0;
  double medianLevel = 0;
};

Span ToneSpan(const std::vector<int16_t>& out, double hertz, double other) {
  const std::vector<double> levels = ToneLevels(out, hertz, kWindow);
  const std::vector<double> others = ToneLevels(out, other, kWindow);
  Span span;
  std::vector<double> kept;
  for (size_t w = 0; w < levels.size(); ++w) {
    if (levels[w] < 1000 || levels[w] < 4 * others[w]) continue;
    if (kept.empty()) span.first = w;
    span.last = w;
    kept.push_back(levels[w]);
  }
  span.count = kept.size();
  if (!kept.empty()) {
    std::nth_element(kept.begin(), kept.begin() + kept.size() / 2, kept.end());
    span.medianLevel = kept[kept.size() / 2];
  }
  return span;
}

TEST(RawPipeLink, TonesCrossFifosWithTheWriterPausingAndStopIsPrompt) {
  const std::string directory = MakeTempDirectory();
  const std::string in = directory + "/a-capture.raw", out = directory + "/b-playback.raw";
  ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  const int aPort = FreePort(), bPort = FreePort();
  LinkProcess a, b;
  ASSERT_TRUE(StartLink(50, 50, bPort, "127.0.0.1:" + std::to_string(aPort),
                        {"AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=raw:" + out}, directory, "b",
                        &b));
  ASSERT_TRUE(StartLink(50, 50, aPort, "127.0.0.1:" + std::to_string(bPort),
                        {"AUDIOLINK_CAPTURE=raw:" + in, "AUDIOLINK_PLAYBACK=null",
                         // steady tones, which noise suppression takes for noise
                         "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off"},
                        directory, "a", &a));
  // Both answer, so their starts went through with nobody at the FIFOs'
  // other ends.
  ASSERT_TRUE(AwaitStarted(&b, 5000));
  ASSERT_TRUE(AwaitStarted(&a, 5000));

  std::atomic<bool> stopReading{false};
  std::vector<int16_t> heard;
  std::thread reader([&] {
    const int fd = open(out.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    while (!stopReading) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);  // the reader goes away before B is stopped
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      heard.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    }
  });
  std::thread writer([&] {
    int64_t phase = 0;
    int fd = open(in.c_str(), O_WRONLY);  // A holds it open for reading
    if (fd < 0) return;
    WriteTone(fd, 440, 2.0, &phase);
    close(fd);  // the writer stops ...
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    fd = open(in.c_str(), O_WRONLY);  // ... and another comes
    if (fd < 0) return;
    phase = 0;
    WriteTone(fd, 660, 2.0, &phase);
    close(fd);  // and goes away for good
  });
  writer.join();
  SleepMs(500);
  stopReading = true;
  reader.join();

  // Stopped with A's writer and B's reader gone: each program must end at
  // once, not wait for a partner (the bound is generous; a device blocked
  // on its FIFO would never end).
  SendWord(&a, "stop");
  SendWord(&b, "stop");
  EXPECT_EQ(FinishLink(&a, 3000), 0);
  EXPECT_EQ(FinishLink(&b, 3000), 0);
  EXPECT_EQ(ReadFile(a.errorPath), "");
  EXPECT_EQ(ReadFile(b.errorPath), "");

  ASSERT_GT(heard.size(), static_cast<size_t>(kRate));
  const Span first = ToneSpan(heard, 440, 660);
  const Span second = ToneSpan(heard, 660, 440);
  // Each tone came, most of its two seconds (a stall can take a little),
  // at the level the volumes (50, 50: unity) give, within 1 dB.
  EXPECT_GE(first.count * kWindow, static_cast<size_t>(kRate));
  EXPECT_GE(second.count * kWindow, static_cast<size_t>(kRate));
  EXPECT_NEAR(20 * std::log10(first.medianLevel / kAmplitude), 0, 1.0) << first.medianLevel;
  EXPECT_NEAR(20 * std::log10(second.medianLevel / kAmplitude), 0, 1.0) << second.medianLevel;
  // In order, with the writer's pause heard as a pause: the windows between
  // the two tones are quiet, at least 300 ms of them (B skips, not writes,
  // time it missed, so a stall can only shorten this, by its length).
  ASSERT_GT(second.first, first.last);
  size_t quiet = 0;
  for (size_t w = first.last + 1; w < second.first; ++w) {
    if (Rms(heard, w * kWindow, kWindow) < 100) ++quiet;
  }
  EXPECT_GE(quiet * kWindow, static_cast<size_t>(kRate * 3 / 10)) << quiet << " quiet windows";
  // Pitch: the spectrum's peak over each tone's middle.
  const size_t mid1 = (first.first + first.last) / 2 * kWindow;
  const size_t mid2 = (second.first + second.last) / 2 * kWindow;
  EXPECT_NEAR(PeakFrequency(heard, mid1 - kRate / 4, kRate / 2, 400, 700, 1), 440, 3);
  EXPECT_NEAR(PeakFrequency(heard, mid2 - kRate / 4, kRate / 2, 400, 700, 1), 660, 3);
  if (!HasFailure()) std::filesystem::remove_all(directory);
}

}  // namespace
