#include "playout/jitter_buffer.h"

#include <cstring>
#include <new>

namespace audiolink {

struct FecWait {
  FecPhase phase;
  int misses;  // losses FEC could have rebuilt, since firstMissNs
  int64_t firstMissNs;
  int64_t lastLossNs;  // while waiting: the last loss seen
};

struct JitterBuffer {
  JitterConfig config;
  JitterSlot slots[kJitterSlots];
  int stored;
  JitterPhase phase;
  uint16_t next;  // valid from kBuffering on
  int underruns;
  int windowTicks;
  int windowMin;
  uint16_t seen[kSeenWindow];
  bool seenValid[kSeenWindow];
  int64_t waitNs;  // smoothed time a played packet spent in the buffer
  bool haveMedia;  // a timestamp has been seen: lastTimestamp/lastMedia valid
  uint32_t lastTimestamp;
  int64_t lastMedia;
  uint64_t trims;  // frames dropped for a surplus held over a whole window
  FecWait fec;
  JitterCounters counters;
};

namespace {

JitterSlot& SlotOf(JitterBuffer* buffer, uint16_t sequence) {
  return buffer->slots[sequence % kJitterSlots];
}

bool Holds(JitterBuffer* buffer, uint16_t sequence) {
  const JitterSlot& slot = SlotOf(buffer, sequence);
  return slot.used && slot.sequence == sequence;
}

void Free(JitterBuffer* buffer, JitterSlot* slot) {
  slot->used = false;
  --buffer->stored;
}

void ClearSlots(JitterBuffer* buffer) {
  for (JitterSlot& slot : buffer->slots) slot.used = false;
  buffer->stored = 0;
}

// Distance from next to the nearest packet held; requires stored > 0.
int NearestAhead(JitterBuffer* buffer) {
  for (int d = 0; d < kJitterSlots; ++d) {
    if (Holds(buffer, static_cast<uint16_t>(buffer->next + d))) return d;
  }
  return 0;
}

void StartWindow(JitterBuffer* buffer) {
  buffer->windowTicks = 0;
  buffer->windowMin = kJitterSlots;
}

// Plays out nothing of the frame at next: used to trim latency.
void DropOldest(JitterBuffer* buffer) {
  const int gap = NearestAhead(buffer);
  buffer->counters.lost += static_cast<uint64_t>(gap);
  buffer->next = static_cast<uint16_t>(buffer->next + gap);
  Free(buffer, &SlotOf(buffer, buffer->next));
  buffer->next = static_cast<uint16_t>(buffer->next + 1);
  ++buffer->counters.dropped;
}

bool Seen(const JitterBuffer* buffer, uint16_t sequence) {
  const int index = sequence % kSeenWindow;
  return buffer->seenValid[index] && buffer->seen[index] == sequence;
}

void MarkSeen(JitterBuffer* buffer, uint16_t sequence) {
  const int index = sequence % kSeenWindow;
  buffer->seenValid[index] = true;
  buffer->seen[index] = sequence;
}

// The oldest arrival among the packets held; requires stored > 0.
int64_t OldestArrival(const JitterBuffer* buffer) {
  int64_t oldest = INT64_MAX;
  for (const JitterSlot& slot : buffer->slots) {
    if (slot.used && slot.arrivalNs < oldest) oldest = slot.arrivalNs;
  }
  return oldest;
}

// A timestamp as a count that does not wrap: within 2^31 of the last one,
// either way, it is taken as the nearer of its aliases.
int64_t UnwrapTimestamp(JitterBuffer* buffer, uint32_t timestamp) {
  if (!buffer->haveMedia) {
    buffer->haveMedia = true;
    buffer->lastMedia = timestamp;
  } else {
    buffer->lastMedia += static_cast<int32_t>(timestamp - buffer->lastTimestamp);
  }
  buffer->lastTimestamp = timestamp;
  return buffer->lastMedia;
}

}  // namespace

JitterBuffer* JitterCreate(const JitterConfig& config) {
  auto* buffer = new (std::nothrow) JitterBuffer;
  if (buffer == nullptr) return nullptr;
  buffer->counters = JitterCounters{};
  buffer->trims = 0;
  JitterConfigure(buffer, config);
  return buffer;
}

void JitterDestroy(JitterBuffer* buffer) {
  delete buffer;
}

void JitterConfigure(JitterBuffer* buffer, const JitterConfig& config) {
  buffer->config = config;
  JitterReset(buffer);
}

void JitterReset(JitterBuffer* buffer) {
  ClearSlots(buffer);
  buffer->phase = JitterPhase::kEmpty;
  buffer->next = 0;
  buffer->underruns = 0;
  buffer->fec = FecWait{FecPhase::kNotWaiting, 0, 0, 0};
  buffer->waitNs = 0;
  buffer->haveMedia = false;
  buffer->lastTimestamp = 0;
  buffer->lastMedia = 0;
  StartWindow(buffer);
  std::memset(buffer->seenValid, 0, sizeof buffer->seenValid);
}

Inserted JitterInsert(JitterBuffer* buffer, uint16_t sequence, uint32_t timestamp,
                      const uint8_t* payload, size_t size, bool carriesFec, int64_t arrivalNs,
                      const JitterSlot** out) {
  if (Seen(buffer, sequence)) {
    ++buffer->counters.duplicated;
    return Inserted::kDuplicate;
  }
  MarkSeen(buffer, sequence);
  if (buffer->phase == JitterPhase::kEmpty) {
    buffer->phase = JitterPhase::kBuffering;
    buffer->next = sequence;
  }
  int ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - buffer->next));
  if (ahead < 0 && buffer->phase == JitterPhase::kBuffering) {
    // Reordered ahead of the first packet of the stream: start earlier, as
    // long as everything held still fits.
    bool fits = -ahead < kJitterSlots;
    for (const JitterSlot& slot : buffer->slots) {
      if (slot.used && static_cast<uint16_t>(slot.sequence - sequence) >= kJitterSlots) {
        fits = false;
      }
    }
    if (fits) {
      buffer->next = sequence;
      ahead = 0;
    }
  }
  if (ahead < 0) {
    ++buffer->counters.late;
    return Inserted::kLate;
  }
  ++buffer->counters.received;
  if (ahead >= kJitterSlots) {
    // A jump beyond anything the buffer can hold: start over from here.
    ClearSlots(buffer);
    buffer->next = sequence;
    buffer->phase = JitterPhase::kBuffering;
  }
  JitterSlot& slot = SlotOf(buffer, sequence);
  slot.used = true;
  slot.sequence = sequence;
  slot.arrivalNs = arrivalNs;
  slot.media = UnwrapTimestamp(buffer, timestamp);
  slot.size = static_cast<uint16_t>(size);
  slot.carriesFec = carriesFec;
  std::memcpy(slot.data, payload, size);
  ++buffer->stored;
  if (out != nullptr) *out = &slot;
  return Inserted::kStored;
}

void JitterNoteShed(JitterBuffer* buffer) {
  ++buffer->counters.dropped;
}

const JitterConfig& JitterConfigOf(const JitterBuffer* buffer) {
  return buffer->config;
}

const JitterCounters& JitterCountersOf(const JitterBuffer* buffer) {
  return buffer->counters;
}

JitterPhase JitterPhaseOf(const JitterBuffer* buffer) {
  return buffer->phase;
}

int JitterDepth(const JitterBuffer* buffer) {
  return buffer->stored;
}

int64_t JitterOldestArrivalNs(const JitterBuffer* buffer) {
  return OldestArrival(buffer);
}

int JitterDryTicks(const JitterBuffer* buffer) {
  return buffer->underruns;
}

uint64_t JitterTrims(const JitterBuffer* buffer) {
  return buffer->trims;
}

FecPhase JitterFecPhaseOf(const JitterBuffer* buffer) {
  return buffer->fec.phase;
}

int64_t JitterWaitNs(const JitterBuffer* buffer) {
  return buffer->waitNs;
}

namespace {

// A lost packet the packet after it could rebuild (FEC) went by without
// it: the cushion was too short. Two within the window and it waits.
void NoteFecMissed(FecWait* fec, int64_t nowNs) {
  if (fec->misses == 0 || nowNs - fec->firstMissNs > kFecWindowNs) {
    fec->misses = 0;
    fec->firstMissNs = nowNs;
  }
  if (++fec->misses >= kFecMisses) {
    fec->phase = FecPhase::kWaiting;
    fec->lastLossNs = nowNs;
    fec->misses = 0;
  }
}

void AgeFecWait(FecWait* fec, int64_t nowNs) {
  if (fec->phase == FecPhase::kWaiting && nowNs - fec->lastLossNs > kFecWindowNs) {
    fec->phase = FecPhase::kNotWaiting;
  }
}

}  // namespace

RenderStep JitterNext(JitterBuffer* buffer, int64_t nowNs) {
  const JitterConfig& config = buffer->config;
  if (buffer->phase != JitterPhase::kPlaying) {
    if (buffer->stored == 0) return {Render::kSilence, nullptr};
    if (nowNs - OldestArrival(buffer) < config.startNs) {
      return {Render::kSilence, nullptr};
    }
    // A new stream's first packet, held back a frame or more past the
    // cushion (by the stream's probation), goes when a later one has waited
    // the cushion too: the stream starts from that one rather than keep the
    // delay (the playout skips what is left over, under a frame).
    while (buffer->phase == JitterPhase::kBuffering && buffer->stored > 1) {
      const uint16_t first = static_cast<uint16_t>(buffer->next + NearestAhead(buffer));
      int after = 1;
      while (after < kJitterSlots && !Holds(buffer, static_cast<uint16_t>(first + after))) ++after;
      if (after == kJitterSlots ||
          nowNs - SlotOf(buffer, first).arrivalNs < config.startNs + config.frameNs ||
          nowNs - SlotOf(buffer, static_cast<uint16_t>(first + after)).arrivalNs < config.startNs) {
        break;
      }
      Free(buffer, &SlotOf(buffer, first));
      buffer->next = static_cast<uint16_t>(first + 1);
    }
    // Packets skipped over while nothing played are gone for good.
    const int gap = NearestAhead(buffer);
    if (buffer->phase == JitterPhase::kPaused) buffer->counters.lost += static_cast<uint64_t>(gap);
    buffer->next = static_cast<uint16_t>(buffer->next + gap);
    buffer->phase = JitterPhase::kPlaying;
    buffer->underruns = 0;
    StartWindow(buffer);
  }

  while (buffer->stored > config.maxFrames) DropOldest(buffer);
  if (buffer->stored < buffer->windowMin) buffer->windowMin = buffer->stored;
  if (++buffer->windowTicks >= config.windowFrames) {
    const bool surplus = buffer->windowMin > config.minFrames + 1;
    StartWindow(buffer);
    if (surplus) {
      DropOldest(buffer);
      ++buffer->trims;
    }
  }

  if (buffer->underruns > 0 && buffer->stored > 0) {
    // The ticks concealed while the buffer was dry stood in for packets that
    // are still missing now that later ones came: those are lost, already
    // concealed, and play goes on from the next one held (a cushion under a
    // frame cannot tell a loss from lateness at its turn).
    const int gap = NearestAhead(buffer);
    int covered = gap < buffer->underruns ? gap : buffer->underruns;
    const bool rebuildable = gap > 0 && gap == covered &&
                             SlotOf(buffer, static_cast<uint16_t>(buffer->next + gap)).carriesFec;
    if (rebuildable && buffer->fec.phase == FecPhase::kWaiting) {
      // The last missing one is rebuilt from FEC after all: the concealment
      // played as a frame more of latency.
      --covered;
    } else if (rebuildable) {
      NoteFecMissed(&buffer->fec, nowNs);
    }
    buffer->counters.lost += static_cast<uint64_t>(covered);
    buffer->next = static_cast<uint16_t>(buffer->next + covered);
  }
  AgeFecWait(&buffer->fec, nowNs);
  const uint16_t next = buffer->next;
  JitterSlot& current = SlotOf(buffer, next);
  if (buffer->stored > 0 && Holds(buffer, next)) {
    Free(buffer, &current);
    buffer->next = static_cast<uint16_t>(next + 1);
    buffer->underruns = 0;
    const int64_t waited = nowNs - current.arrivalNs;
    buffer->waitNs += (waited - buffer->waitNs) / 8;
    return {Render::kDecode, &current};
  }
  if (buffer->stored > 0) {
    ++buffer->counters.lost;
    buffer->fec.lastLossNs = nowNs;
    buffer->next = static_cast<uint16_t>(next + 1);
    buffer->underruns = 0;
    const uint16_t after = static_cast<uint16_t>(next + 1);
    if (Holds(buffer, after) && SlotOf(buffer, after).carriesFec) {
      ++buffer->counters.fec;
      return {Render::kFec, &SlotOf(buffer, after)};
    }
    ++buffer->counters.concealed;
    return {Render::kConceal, nullptr};
  }
  if (++buffer->underruns <= kConcealFrames) {
    ++buffer->counters.concealed;
    return {Render::kConceal, nullptr};
  }
  buffer->phase = JitterPhase::kPaused;
  return {Render::kSilence, nullptr};
}

}  // namespace audiolink
