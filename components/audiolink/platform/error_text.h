// The system's own words for one of its error numbers, for the log: a file
// that cannot be read or written, a pipe that fails, a sound device lost.
//
// Any thread; no state. The words are held in the returned value, so that
// a device thread asks without allocating and no other thread's failure
// overwrites them. One implementation per system (platform/linux/
// error_text.cpp: strerror_r; platform/windows/error_text.cpp:
// FormatMessage).
#pragma once

namespace audiolink {

struct ErrorText {
  char words[160];
  const char* c_str() const { return words; }
};

// code is the system's error number (Linux: an errno value; Windows: a
// GetLastError code); "no error" for 0. Cut to fit, never overrun.
ErrorText SystemErrorText(int code);

}  // namespace audiolink
