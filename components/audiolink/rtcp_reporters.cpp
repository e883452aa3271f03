// The receivers reporting about our stream, and the worst of them.
#include "rtcp_reporters.h"

namespace audiolink {
namespace {

void RemoveAt(ReporterTable* table, int index) {
  // Kept in the order they came, so that ties go to the one heard first.
  for (int i = index; i + 1 < table->count; ++i) table->entries[i] = table->entries[i + 1];
  --table->count;
  table->entries[table->count] = Reporter{};
}

void Apply(Reporter* entry, const ReporterReport& report, int64_t now) {
  entry->ssrc = report.ssrc;
  entry->heardNs = now;
  entry->fractionLost = report.fractionLost;
  entry->cumulativeLost = report.cumulativeLost;
  entry->jitter = report.jitter;
  if (report.haveRtt) {
    entry->haveRtt = true;
    entry->rttNs = report.rttNs;
  }
}

bool Worse(const Reporter& a, const Reporter& b) {
  if (a.fractionLost != b.fractionLost) return a.fractionLost > b.fractionLost;
  const int64_t rttA = a.haveRtt ? a.rttNs : -1;
  const int64_t rttB = b.haveRtt ? b.rttNs : -1;
  return rttA > rttB;
}

}  // namespace

int ForgetSilentReporters(ReporterTable* table, int64_t now) {
  int gone = 0;
  for (int i = 0; i < table->count;) {
    if (now - table->entries[i].heardNs >= kReporterSilenceNs) {
      RemoveAt(table, i);
      ++gone;
    } else {
      ++i;
    }
  }
  return gone;
}

ReporterNoted NoteReporter(ReporterTable* table, const ReporterReport& report, int64_t now) {
  ForgetSilentReporters(table, now);
  for (int i = 0; i < table->count; ++i) {
    if (table->entries[i].ssrc == report.ssrc) {
      Apply(&table->entries[i], report, now);
      return ReporterNoted::kUpdated;
    }
  }
  if (table->count >= kMaxReporters) return ReporterNoted::kFull;
  Reporter& entry = table->entries[table->count++];
  entry = Reporter{};
  Apply(&entry, report, now);
  return ReporterNoted::kAdded;
}

bool ForgetReporter(ReporterTable* table, uint32_t ssrc) {
  for (int i = 0; i < table->count; ++i) {
    if (table->entries[i].ssrc == ssrc) {
      RemoveAt(table, i);
      return true;
    }
  }
  return false;
}

const Reporter* WorstReporter(const ReporterTable& table) {
  const Reporter* worst = nullptr;
  for (int i = 0; i < table.count; ++i) {
    if (worst == nullptr || Worse(table.entries[i], *worst)) worst = &table.entries[i];
  }
  return worst;
}

}  // namespace audiolink
