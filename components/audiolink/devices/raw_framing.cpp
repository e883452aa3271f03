#include "devices/raw_framing.h"

#include <cerrno>

#include "options.h"

namespace audiolink {

size_t AssembleBytes(SampleAssembly* assembly, int frameSamples, const uint8_t* data, size_t size) {
  size_t used = 0;
  while (used < size && assembly->filled < frameSamples) {
    if (!assembly->halfPending) {
      assembly->half = data[used++];
      assembly->halfPending = true;
      continue;
    }
    const uint16_t bits = static_cast<uint16_t>(assembly->half | (data[used++] << 8));
    assembly->frame[assembly->filled++] = static_cast<int16_t>(bits);
    assembly->halfPending = false;
  }
  return used;
}

bool FinishAtEnd(SampleAssembly* assembly, int frameSamples, int64_t* droppedBytes) {
  if (assembly->halfPending) {
    ++*droppedBytes;
    assembly->halfPending = false;
  }
  if (assembly->filled == 0) return false;
  for (int i = assembly->filled; i < frameSamples; ++i) assembly->frame[i] = 0;
  assembly->filled = frameSamples;
  return true;
}

int64_t CaptureGapSamples(CaptureTimeline* timeline, int64_t position, int64_t nowNs) {
  if (!timeline->anchored) {
    *timeline = {true, nowNs, position};
    return 0;
  }
  const int64_t dueNs =
      timeline->anchorNs + (position - timeline->anchorSample) * 1000000000 / kSampleRate;
  int64_t gap = 0;
  if (nowNs - dueNs > kRawGapNs) {
    gap = (nowNs - dueNs) * kSampleRate / 1000000000;
  }
  // Re-anchored after a pause and when the writer ran far ahead, so that
  // neither the pause nor a lead carries over into the next judgement.
  if (gap > 0 || dueNs - nowNs > kRawGapNs) *timeline = {true, nowNs, position};
  return gap;
}

WriteOutcome ClassifyWrite(const PipeResult& result, size_t wanted) {
  switch (result.status) {
    case PipeStatus::kDone:
      if (result.bytes == wanted) return WriteOutcome::kWhole;
      return result.bytes > 0 ? WriteOutcome::kPartial : WriteOutcome::kFull;
    case PipeStatus::kWouldBlock:
      return WriteOutcome::kFull;
    case PipeStatus::kNoPeer:
      return WriteOutcome::kReaderGone;
    case PipeStatus::kFailed:
      return WriteOutcome::kFailed;
  }
  return WriteOutcome::kFailed;
}

WriteOutcome ClassifyWrite(long written, size_t wanted, int error) {
  PipeResult result;
  result.code = error;
  if (written >= 0) {
    result.bytes = static_cast<size_t>(written);
  } else if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
    result.status = PipeStatus::kWouldBlock;
  } else if (error == EPIPE) {
    result.status = PipeStatus::kNoPeer;
  } else {
    result.status = PipeStatus::kFailed;
  }
  return ClassifyWrite(result, wanted);
}

PlayoutSlot ClassifySlot(int64_t dueNs, int64_t nowNs, int64_t frameNs) {
  if (nowNs < dueNs) return PlayoutSlot::kWait;
  if (nowNs - dueNs > frameNs) return PlayoutSlot::kSkipAhead;
  return PlayoutSlot::kOnTime;
}

}  // namespace audiolink
