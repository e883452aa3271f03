#include "devices/echo_room.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>

#include "options.h"

namespace audiolink {
namespace {

constexpr int kRingSamples = 1 << 16;
constexpr int kMaxTaps = 6;
// A frame that begins within this many samples of where the last one ended
// continues it: device times are rounded to the nanosecond.
constexpr int64_t kJoinSamples = 4;

// One plain decimal number from text up to end (exclusive), or false.
bool ParseNumber(const char* text, const char* end, double* out) {
  const char* at = text;
  if (at < end && (*at == '-' || *at == '+')) ++at;
  int digits = 0;
  while (at < end && *at >= '0' && *at <= '9') ++at, ++digits;
  if (at < end && *at == '.') {
    ++at;
    while (at < end && *at >= '0' && *at <= '9') ++at, ++digits;
  }
  if (at != end || digits == 0 || end - text > 32) return false;
  char copy[40];
  std::copy(text, end, copy);
  copy[end - text] = '\0';
  *out = std::strtod(copy, nullptr);
  return std::isfinite(*out);
}

int64_t SampleAt(int64_t ns) {
  // Floor, also for times before the clock's zero.
  const int64_t scaled = ns * (kSampleRate / 1000);
  return scaled >= 0 ? scaled / 1000000 : -((-scaled + 999999) / 1000000);
}

}  // namespace

EchoPathVerdict ParseEchoPath(const char* text, EchoPath* out) {
  if (text == nullptr || *text == '\0') return EchoPathVerdict::kUnset;
  double values[3] = {0, 0, 0};
  int count = 0;
  const char* at = text;
  for (;;) {
    const char* comma = at;
    while (*comma != '\0' && *comma != ',') ++comma;
    if (count == 3 || !ParseNumber(at, comma, &values[count])) return EchoPathVerdict::kInvalid;
    ++count;
    if (*comma == '\0') break;
    at = comma + 1;
  }
  if (count < 2) return EchoPathVerdict::kInvalid;
  const EchoPath path{values[0], values[1], values[2]};
  if (path.delayMs < 0 || path.delayMs > 1000 || path.gainDb < -100 || path.gainDb > 20 ||
      path.tailMs < 0 || path.tailMs > 200) {
    return EchoPathVerdict::kInvalid;
  }
  *out = path;
  return EchoPathVerdict::kValid;
}

struct EchoRoom {
  int taps = 0;
  int64_t tapDelay[kMaxTaps];  // samples
  float tapGain[kMaxTaps];
  std::mutex mutex;
  int64_t nextPlayed = INT64_MIN;  // sample time where the last frame ended
  int16_t sound[kRingSamples];
  int64_t stamp[kRingSamples];  // the sample time each slot holds
};

EchoRoom* CreateEchoRoom(const EchoPath& path) {
  auto* room = new (std::nothrow) EchoRoom;
  if (room == nullptr) return nullptr;
  std::fill(room->stamp, room->stamp + kRingSamples, INT64_MIN);
  const double direct = std::pow(10.0, path.gainDb / 20);
  const int64_t delay = std::llround(path.delayMs * kSampleRate / 1000);
  room->tapDelay[0] = delay;
  room->tapGain[0] = static_cast<float>(direct);
  room->taps = 1;
  if (path.tailMs > 0) {
    // Reflections spread over the tail, each half as loud as the one
    // before, alternating in sign as walls of either phase would give.
    for (int k = 1; k < kMaxTaps; ++k) {
      room->tapDelay[k] =
          delay + std::llround(path.tailMs * k / (kMaxTaps - 1) * kSampleRate / 1000);
      room->tapGain[k] = static_cast<float>(direct * std::pow(0.5, k) * (k % 2 == 1 ? -1 : 1));
    }
    room->taps = kMaxTaps;
  }
  return room;
}

void DestroyEchoRoom(EchoRoom* room) {
  delete room;
}

void RoomPlay(EchoRoom* room, const int16_t* pcm, int count, int64_t heardAtNs) {
  if (room == nullptr || count <= 0) return;
  std::lock_guard<std::mutex> hold(room->mutex);
  int64_t first = SampleAt(heardAtNs);
  if (room->nextPlayed != INT64_MIN && std::llabs(first - room->nextPlayed) <= kJoinSamples) {
    first = room->nextPlayed;
  }
  for (int n = 0; n < count; ++n) {
    const int64_t t = first + n;
    room->sound[t & (kRingSamples - 1)] = pcm[n];
    room->stamp[t & (kRingSamples - 1)] = t;
  }
  room->nextPlayed = first + count;
}

void RoomHear(EchoRoom* room, int16_t* pcm, int count, int64_t capturedAtNs) {
  if (room == nullptr || count <= 0) return;
  std::lock_guard<std::mutex> hold(room->mutex);
  const int64_t first = SampleAt(capturedAtNs);
  for (int n = 0; n < count; ++n) {
    float sum = pcm[n];
    for (int k = 0; k < room->taps; ++k) {
      const int64_t t = first + n - room->tapDelay[k];
      const int slot = static_cast<int>(t & (kRingSamples - 1));
      if (room->stamp[slot] == t) sum += room->tapGain[k] * room->sound[slot];
    }
    pcm[n] = static_cast<int16_t>(std::lrint(std::clamp(sum, -32768.0f, 32767.0f)));
  }
}

}  // namespace audiolink
