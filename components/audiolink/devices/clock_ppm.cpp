#include "devices/clock_ppm.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace audiolink {

PpmVerdict ParseClockPpm(const char* text, double* ppm) {
  *ppm = 0;
  if (text == nullptr) return PpmVerdict::kUnset;
  // strtod would skip leading space and take "nan", "inf" and hex; a rate is
  // a plain number.
  const char first = text[0] == '+' || text[0] == '-' ? text[1] : text[0];
  if (!((first >= '0' && first <= '9') || first == '.')) return PpmVerdict::kInvalid;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    return PpmVerdict::kInvalid;
  }
  if (value < -kMaxClockPpm || value > kMaxClockPpm) return PpmVerdict::kInvalid;
  *ppm = value;
  return PpmVerdict::kValid;
}

}  // namespace audiolink
