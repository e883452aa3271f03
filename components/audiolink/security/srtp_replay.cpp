#include "security/srtp_replay.h"

namespace audiolink {
namespace {

constexpr int32_t kHalfSequence = 1 << 15;
constexpr int32_t kSequenceSpan = 1 << 16;

bool Bit(const uint64_t* bits, uint32_t k) {
  return ((bits[k / 64] >> (k % 64)) & 1) != 0;
}

void SetBit(uint64_t* bits, uint32_t k) {
  bits[k / 64] |= uint64_t{1} << (k % 64);
}

// Moves every bit up by count (bit k to bit k + count); what passes 127 is
// dropped.
void ShiftUp(uint64_t* bits, uint64_t count) {
  if (count >= 128) {
    bits[0] = bits[1] = 0;
  } else if (count >= 64) {
    bits[1] = bits[0] << (count - 64);
    bits[0] = 0;
  } else if (count > 0) {
    bits[1] = bits[1] << count | bits[0] >> (64 - count);
    bits[0] <<= count;
  }
}

// Moves every bit down by count (bit k to bit k - count); what passes 0 is
// dropped.
void ShiftDown(uint64_t* bits, uint64_t count) {
  if (count >= 128) {
    bits[0] = bits[1] = 0;
  } else if (count >= 64) {
    bits[0] = bits[1] >> (count - 64);
    bits[1] = 0;
  } else if (count > 0) {
    bits[0] = bits[0] >> count | bits[1] << (64 - count);
    bits[1] >>= count;
  }
}

}  // namespace

RtpIndexGuess GuessRtpIndex(const RtpReplay& replay, uint16_t sequence) {
  const int32_t s = sequence;
  if (replay.highest <= static_cast<uint64_t>(kHalfSequence)) {
    return {sequence, s - static_cast<int32_t>(replay.highest)};
  }
  const uint64_t roc = replay.highest >> 16;
  const int32_t last = static_cast<int32_t>(replay.highest & 0xFFFF);
  uint64_t guessRoc = roc;
  int32_t delta = s - last;
  if (last < kHalfSequence) {
    // Far above a low last one: the end of the previous cycle, late. The
    // highest is above 2^15 here, so the ROC is at least 1.
    if (s - last > kHalfSequence) {
      guessRoc = roc - 1;
      delta = s - last - kSequenceSpan;
    }
  } else if (last - kHalfSequence > s) {
    // Far below a high last one: the next cycle has begun.
    guessRoc = roc + 1;
    delta = s - last + kSequenceSpan;
  }
  return {guessRoc << 16 | sequence, delta};
}

ReplayCheck CheckRtpReplay(const RtpReplay& replay, int32_t delta) {
  if (delta > 0) return ReplayCheck::kNew;
  if (delta <= -kSrtpReplayWindow) return ReplayCheck::kTooOld;
  return Bit(replay.seen, static_cast<uint32_t>(-delta)) ? ReplayCheck::kSeen : ReplayCheck::kNew;
}

void AcceptRtpIndex(RtpReplay* replay, int32_t delta) {
  if (delta > 0) {
    replay->highest += static_cast<uint64_t>(delta);
    ShiftUp(replay->seen, static_cast<uint64_t>(delta));
    SetBit(replay->seen, 0);
  } else if (delta > -kSrtpReplayWindow) {
    SetBit(replay->seen, static_cast<uint32_t>(-delta));
  }
}

ReplayCheck CheckRtcpReplay(const RtcpReplay& replay, uint32_t index) {
  const uint64_t start = replay.windowStart;
  if (index >= start + kSrtpReplayWindow) return ReplayCheck::kNew;
  if (index < start) return ReplayCheck::kTooOld;
  return Bit(replay.seen, index - replay.windowStart) ? ReplayCheck::kSeen : ReplayCheck::kNew;
}

void AcceptRtcpIndex(RtcpReplay* replay, uint32_t index) {
  if (index < replay->windowStart) return;
  const uint32_t offset = index - replay->windowStart;
  if (offset < kSrtpReplayWindow) {
    SetBit(replay->seen, offset);
    return;
  }
  // The window moves up to end at index.
  const uint32_t move = offset - (kSrtpReplayWindow - 1);
  ShiftDown(replay->seen, move);
  replay->windowStart += move;
  SetBit(replay->seen, kSrtpReplayWindow - 1);
}

}  // namespace audiolink
