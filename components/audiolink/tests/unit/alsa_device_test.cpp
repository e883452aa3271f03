// The ALSA devices on ALSA's own "null" PCM: a plain device that takes
// whatever shape it is asked for and always has a frame ready. For an
// overrun or an underrun, snd_pcm_wait is wrapped at link time (-Wl,--wrap):
// it can report one, and, as a sound card's does, it never wakes a capture
// device that is not running (it times out). snd_pcm_avail_update is
// wrapped too: it can say less is there than is, as ALSA's pulse plugin
// does when it wakes a waiter at half a frame.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/audio_device.h"

namespace {

enum class WaitFault { kNone, kOverrunOnce, kUnderrunOnce };
WaitFault waitFault = WaitFault::kNone;
enum class WriteFault { kNone, kUnderrunOnce };
WriteFault writeFault = WriteFault::kNone;
std::vector<int16_t> firstSamplesWritten;  // of each playback write, once a fault was set
snd_pcm_sframes_t roomCap = -1;            // what avail_update says at most; -1: the truth

// Woken with less than a frame there, each direction sleeps the rest of
// its wait instead of coming straight back (a thread that spins on the
// wake-ups, or writes into too little room and spins inside the write,
// took half a core through the pulse plugin), and moves no part-frame.
// A lower bound on the time: a stalled machine only makes it longer.
TEST(AlsaDevice, LessThanAFrameThereIsSleptOutNotSpunOn) {
  const int frame = 960;
  std::vector<int16_t> samples(static_cast<size_t>(frame), 1);
  const std::unique_ptr<audiolink::CaptureDevice> capture(
      audiolink::OpenAlsaCapture("null", frame));
  const std::unique_ptr<audiolink::PlaybackDevice> playback(
      audiolink::OpenAlsaPlayback("null", frame));
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(playback, nullptr);
  roomCap = frame / 2;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(capture->Read(samples.data(), frame), 0);
  EXPECT_EQ(playback->WaitReady(frame), 0);
  const auto took = std::chrono::steady_clock::now() - began;
  roomCap = -1;
  EXPECT_GE(took, std::chrono::milliseconds(100));
  // And once the frame is there, it goes at once.
  EXPECT_EQ(capture->Read(samples.data(), frame), frame);
  EXPECT_EQ(playback->WaitReady(frame), 1);
}

}  // namespace

extern "C" int __real_snd_pcm_wait(snd_pcm_t* pcm, int timeout);

extern "C" int __wrap_snd_pcm_wait(snd_pcm_t* pcm, int timeout) {
  if (snd_pcm_stream(pcm) == SND_PCM_STREAM_CAPTURE) {
    if (waitFault == WaitFault::kOverrunOnce) {
      waitFault = WaitFault::kNone;
      snd_pcm_drop(pcm);  // what an overrun leaves: a stopped stream
      return -EPIPE;
    }
    if (snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) return 0;
  } else if (waitFault == WaitFault::kUnderrunOnce) {
    waitFault = WaitFault::kNone;
    snd_pcm_drop(pcm);  // what an underrun leaves: a stopped stream
    return -EPIPE;
  }
  return __real_snd_pcm_wait(pcm, timeout);
}

extern "C" snd_pcm_sframes_t __real_snd_pcm_writei(snd_pcm_t* pcm, const void* buffer,
                                                   snd_pcm_uframes_t size);

extern "C" snd_pcm_sframes_t __wrap_snd_pcm_writei(snd_pcm_t* pcm, const void* buffer,
                                                   snd_pcm_uframes_t size) {
  if (writeFault == WriteFault::kUnderrunOnce) {
    writeFault = WriteFault::kNone;
    snd_pcm_drop(pcm);  // the device ran dry just before this write
    return -EPIPE;
  }
  firstSamplesWritten.push_back(*static_cast<const int16_t*>(buffer));
  return __real_snd_pcm_writei(pcm, buffer, size);
}

extern "C" snd_pcm_sframes_t __real_snd_pcm_avail_update(snd_pcm_t* pcm);

extern "C" snd_pcm_sframes_t __wrap_snd_pcm_avail_update(snd_pcm_t* pcm) {
  const snd_pcm_sframes_t there = __real_snd_pcm_avail_update(pcm);
  return roomCap >= 0 && there > roomCap ? roomCap : there;
}

namespace {

// Both directions open and move whole frames of each length linkctl uses.
TEST(AlsaDevice, MovesWholeFramesOnAPlainDevice) {
  for (int frameMs : {10, 20, 40, 60}) {
    SCOPED_TRACE(frameMs);
    const int frame = 48 * frameMs;
    std::vector<int16_t> samples(static_cast<size_t>(frame), 1);
    const std::unique_ptr<audiolink::CaptureDevice> capture(
        audiolink::OpenAlsaCapture("null", frame));
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->Read(samples.data(), frame), frame);
    const std::unique_ptr<audiolink::PlaybackDevice> playback(
        audiolink::OpenAlsaPlayback("null", frame));
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(playback->WaitReady(frame), 1);
    playback->Write(samples.data(), frame);
  }
}

// An overrun found while waiting (a stall longer than the buffer) costs a
// read or two, not the capture: the device runs again.
TEST(AlsaDevice, CaptureRunsAgainAfterAnOverrunFoundWaiting) {
  const int frame = 960;
  std::vector<int16_t> samples(static_cast<size_t>(frame));
  const std::unique_ptr<audiolink::CaptureDevice> capture(
      audiolink::OpenAlsaCapture("null", frame));
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->Read(samples.data(), frame), frame);
  waitFault = WaitFault::kOverrunOnce;
  int read = 0;
  for (int attempt = 0; attempt < 3 && read != frame; ++attempt) {
    read = capture->Read(samples.data(), frame);
    EXPECT_GE(read, 0);
  }
  EXPECT_EQ(read, frame);
  // Counted once, for the stats, and handed out once.
  EXPECT_EQ(capture->TakeOverruns(), 1);
  EXPECT_EQ(capture->TakeOverruns(), 0);
}

// An underrun found while waiting (nothing written for longer than the
// buffer) is counted and costs a wait, not the playback: frames go on.
TEST(AlsaDevice, PlaybackCountsAnUnderrunAndGoesOn) {
  const int frame = 960;
  std::vector<int16_t> samples(static_cast<size_t>(frame), 1);
  const std::unique_ptr<audiolink::PlaybackDevice> playback(
      audiolink::OpenAlsaPlayback("null", frame));
  ASSERT_NE(playback, nullptr);
  ASSERT_EQ(playback->WaitReady(frame), 1);
  playback->Write(samples.data(), frame);
  EXPECT_EQ(playback->TakeUnderruns(), 0);
  waitFault = WaitFault::kUnderrunOnce;
  int ready = 0;
  for (int attempt = 0; attempt < 3 && ready != 1; ++attempt) {
    ready = playback->WaitReady(frame);
    EXPECT_GE(ready, 0);
  }
  ASSERT_EQ(ready, 1);
  playback->Write(samples.data(), frame);
  EXPECT_EQ(playback->WaitReady(frame), 1);
  EXPECT_EQ(playback->TakeUnderruns(), 1);
  EXPECT_EQ(playback->TakeUnderruns(), 0);
}

// An underrun found by a write: the frame goes first, the silence that
// keeps a frame ahead after it. HeardAtNs said before the write that the
// frame would be heard at once (a device that ran dry holds nothing); with
// the silence first it was heard a frame later, and the echo canceller,
// which takes that time for its reference, had that frame a frame off.
TEST(AlsaDevice, AFrameThatFindsAnUnderrunIsHeardFirst) {
  const int frame = 960;
  std::vector<int16_t> samples(static_cast<size_t>(frame), 1);
  const std::unique_ptr<audiolink::PlaybackDevice> playback(
      audiolink::OpenAlsaPlayback("null", frame));
  ASSERT_NE(playback, nullptr);
  ASSERT_EQ(playback->WaitReady(frame), 1);
  firstSamplesWritten.clear();
  writeFault = WriteFault::kUnderrunOnce;
  playback->Write(samples.data(), frame);
  EXPECT_EQ(firstSamplesWritten, (std::vector<int16_t>{1, 0}));
  EXPECT_EQ(playback->TakeUnderruns(), 1);
}

}  // namespace
