#include "platform/error_text.h"

#include <cstdio>
#include <cstring>

namespace audiolink {
namespace {

// glibc's strerror_r returns its words (maybe not in the buffer); the
// standard one fills the buffer and returns 0. Either is taken.
[[maybe_unused]] const char* Chosen(const char* words, const char*) {
  return words;
}
[[maybe_unused]] const char* Chosen(int, const char* buffer) {
  return buffer;
}

}  // namespace

ErrorText SystemErrorText(int code) {
  ErrorText text{};
  if (code == 0) {
    std::snprintf(text.words, sizeof text.words, "no error");
    return text;
  }
  char buffer[sizeof text.words] = {};
  const char* words = Chosen(strerror_r(code, buffer, sizeof buffer), buffer);
  std::snprintf(text.words, sizeof text.words, "%s", words);
  return text;
}

}  // namespace audiolink
