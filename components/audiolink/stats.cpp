#include "stats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <system_error>

#include "clock.h"
#include "platform/regular_file.h"
#include "platform/thread_name.h"

namespace audiolink {
namespace {

// A line being written; length counts what it needs, also past capacity.
struct LineOut {
  char* out;
  size_t capacity;
  size_t length;
};

__attribute__((format(printf, 2, 3))) void Append(LineOut* line, const char* format, ...) {
  const size_t at = std::min(line->length, line->capacity > 0 ? line->capacity - 1 : 0);
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(line->out + at, line->capacity - at, format, arguments);
  va_end(arguments);
  if (written > 0) line->length += static_cast<size_t>(written);
}

void AppendValue(LineOut* line, const char* key, StatKind kind, uint64_t value) {
  (void)kind;  // a count is always written whole
  Append(line, " %s=%llu", key, static_cast<unsigned long long>(value));
}

void AppendValue(LineOut* line, const char* key, StatKind kind, int64_t value) {
  switch (kind) {
    case StatKind::kUsAsMsCenti:
      Append(line, " %s=%.2f", key, value / 1000.0);
      break;
    case StatKind::kUsAsMsDeci:
      Append(line, " %s=%.1f", key, value / 1000.0);
      break;
    case StatKind::kHundredths:
      Append(line, " %s=%.2f", key, value / 100.0);
      break;
    case StatKind::kCount:
    case StatKind::kInteger:
      Append(line, " %s=%lld", key, static_cast<long long>(value));
      break;
  }
}

}  // namespace

size_t FormatStatsLine(const LinkStats& stats, int64_t sinceOpenNs, char* out, size_t capacity) {
  LineOut line{out, capacity, 0};
  Append(&line, "t=%.3f", sinceOpenNs / 1e9);
#define AUDIOLINK_STATS_WRITE(field, key, kind) \
  AppendValue(&line, key, StatKind::kind, stats.field.load(std::memory_order_relaxed));
  AUDIOLINK_STATS(AUDIOLINK_STATS_WRITE)
#undef AUDIOLINK_STATS_WRITE
  Append(&line, "\n");
  return line.length;
}

namespace {

void WriteLine(StatsWriter* writer, const LinkStats* s) {
  char line[kStatsLineMax];
  const size_t length =
      FormatStatsLine(*s, writer->clock->NowNs() - writer->openedNs, line, sizeof line);
  std::fwrite(line, 1, std::min(length, sizeof line - 1), writer->file);
  std::fflush(writer->file);
}

void WriterLoop(StatsWriter* writer, const LinkStats* stats) {
  // Named, so that a look at the threads (and the benchmark) can tell them.
  NameThisThread("audiolink-stats");
  int64_t due = writer->openedNs;
  while (!writer->stop.load()) {
    due += 1000000000;
    while (!writer->stop.load() && writer->clock->NowNs() < due) {
      writer->clock->SleepUntilNs(writer->clock->NowNs() + 50000000);
    }
    if (!writer->stop.load()) WriteLine(writer, stats);
  }
}

}  // namespace

bool StartStats(StatsWriter* writer, const LinkStats* stats) {
  const char* path = std::getenv("AUDIOLINK_STATS");
  if (path == nullptr || *path == '\0') return true;
  writer->file = OpenRegularFileStream(path, FileAccess::kRewrite);
  if (writer->file == nullptr) return false;
  writer->openedNs = writer->clock->NowNs();
  writer->stop = false;
  try {
    writer->thread = std::thread(WriterLoop, writer, stats);
  } catch (const std::system_error&) {
    std::fclose(writer->file);
    writer->file = nullptr;
    return false;
  }
  return true;
}

void StopStats(StatsWriter* writer, const LinkStats* stats) {
  if (writer->file == nullptr) return;
  writer->stop = true;
  if (writer->thread.joinable()) writer->thread.join();
  WriteLine(writer, stats);
  std::fclose(writer->file);
  writer->file = nullptr;
}

}  // namespace audiolink
