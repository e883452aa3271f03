#include "net/rtcp_interval.h"

#include <algorithm>
#include <cmath>

namespace audiolink {
namespace {

constexpr double kRtcpFraction = 0.05;
constexpr double kSenderFraction = 0.25;
constexpr double kReceiverFraction = 1 - kSenderFraction;
// e - 3/2: the average interval after reconsideration is this much too long.
constexpr double kCompensation = 2.71828182845904523536 - 1.5;

}  // namespace

int64_t RtcpIntervalNs(const RtcpIntervalConfig& config, const RtcpIntervalInput& input) {
  const int members = std::max(input.members, 1);
  const int senders = std::clamp(input.senders, 0, members);
  const double size = input.avgRtcpSize > 0 ? input.avgRtcpSize : 1;
  const double factor = std::isnan(input.factor) ? 1 : std::clamp(input.factor, 0.5, 1.5);
  double minimum = static_cast<double>(std::max<int64_t>(config.minimumNs, 0)) / 1e9;
  if (input.initial) minimum /= 2;

  // Octets per second RTCP may take, and among how many.
  double bandwidth =
      static_cast<double>(std::max<int64_t>(config.sessionBps, 1)) / 8 * kRtcpFraction;
  double n = members;
  if (senders <= members * kSenderFraction) {
    if (input.weSent) {
      bandwidth *= kSenderFraction;
      n = senders;
    } else {
      bandwidth *= kReceiverFraction;
      n = members - senders;
    }
  }
  const double deterministic = std::max(size * n / bandwidth, minimum);
  const double seconds = deterministic * factor / kCompensation;
  return static_cast<int64_t>(std::min(seconds * 1e9, static_cast<double>(kMaxRtcpIntervalNs)));
}

double RtcpAverageSize(double average, size_t packetOctets) {
  return average + (static_cast<double>(packetOctets) - average) / 16;
}

}  // namespace audiolink
