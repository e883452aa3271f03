#include "net/rtcp_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audiolink {
namespace {

// 1900 to 1970.
constexpr int64_t kNtpUnixOffsetS = 2208988800;
constexpr int64_t kNsPerS = 1000000000;

}  // namespace

void ReceptionNote(Reception* reception, uint16_t sequence) {
  if (!reception->started) {
    *reception = Reception{};
    reception->started = true;
    reception->base = sequence;
    reception->extendedMax = sequence;
  }
  ++reception->received;
  // Ahead by up to half the space moves the highest on; a wrap falls out
  // of the unwrapped count. Behind is a reordered or duplicated packet.
  const auto highest = static_cast<uint16_t>(reception->extendedMax);
  const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - highest));
  if (ahead > 0) reception->extendedMax += ahead;
}

LossFigures ReportLoss(Reception* reception) {
  LossFigures figures;
  if (!reception->started) return figures;
  const int64_t expected = reception->extendedMax - reception->base + 1;
  const int64_t lost = expected - static_cast<int64_t>(reception->received);
  figures.cumulativeLost =
      static_cast<int32_t>(std::clamp<int64_t>(lost, kMinCumulativeLost, kMaxCumulativeLost));
  figures.extendedMax = static_cast<uint32_t>(reception->extendedMax);

  const int64_t expectedInterval = expected - reception->expectedPrior;
  const int64_t receivedInterval =
      static_cast<int64_t>(reception->received - reception->receivedPrior);
  const int64_t lostInterval = expectedInterval - receivedInterval;
  if (expectedInterval > 0 && lostInterval > 0) {
    figures.fractionLost =
        static_cast<uint8_t>(std::min<int64_t>((lostInterval << 8) / expectedInterval, 255));
  }
  reception->expectedPrior = expected;
  reception->receivedPrior = reception->received;
  return figures;
}

uint32_t ReportJitter(double jitterSamples) {
  if (!(jitterSamples > 0)) return 0;
  if (jitterSamples >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(jitterSamples);
}

uint64_t NtpFromUnixNs(int64_t unixNs) {
  if (unixNs < 0) unixNs = 0;
  const auto seconds = static_cast<uint64_t>(unixNs / kNsPerS + kNtpUnixOffsetS);
  const auto rest = static_cast<uint64_t>(unixNs % kNsPerS);
  return seconds << 32 | (rest << 32) / kNsPerS;
}

uint32_t UnitsFromNs(int64_t ns) {
  if (ns <= 0) return 0;
  // 2^32 units is 65536 s: anything from there on is the top.
  if (ns >= 65536 * kNsPerS) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(ns * 65536 / kNsPerS);
}

int64_t NsFromUnits(uint32_t units) {
  return static_cast<int64_t>(units) * kNsPerS / 65536;
}

void NoteSrReceived(SrReceipt* receipt, uint64_t ntp, int64_t arrivalNs) {
  receipt->lsr = NtpMiddle(ntp);
  receipt->arrivalNs = arrivalNs;
}

void FillLsrDlsr(const SrReceipt& receipt, int64_t nowNs, ReportBlock* block) {
  block->lsr = receipt.lsr;
  block->dlsr = receipt.lsr == 0 ? 0 : UnitsFromNs(nowNs - receipt.arrivalNs);
}

void NoteSrSent(SentSrs* sent, uint64_t ntp) {
  sent->lsr[sent->next] = NtpMiddle(ntp);
  sent->next = (sent->next + 1) % SentSrs::kKept;
}

bool SrWasSent(const SentSrs& sent, uint32_t lsr) {
  return lsr != 0 &&
         std::find(sent.lsr, sent.lsr + SentSrs::kKept, lsr) != sent.lsr + SentSrs::kKept;
}

Rtt RoundTrip(const SentSrs& sent, uint32_t arrival, const ReportBlock& block) {
  if (block.lsr == 0) return Rtt{RttVerdict::kNoSr, 0};
  if (!SrWasSent(sent, block.lsr)) return Rtt{RttVerdict::kUnknown, 0};
  // Since our SR left, modulo 2^32; then less the time the peer held it.
  const int64_t sinceSr = static_cast<int32_t>(arrival - block.lsr);
  const int64_t rtt = sinceSr - static_cast<int64_t>(block.dlsr);
  if (sinceSr < 0 || rtt < 0 || rtt > kMaxRttUnits) return Rtt{RttVerdict::kAbsurd, 0};
  return Rtt{RttVerdict::kMeasured, static_cast<uint32_t>(rtt)};
}

}  // namespace audiolink
