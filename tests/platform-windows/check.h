// The Windows check programs' one assertion: a check that does not hold is
// printed on standard error and counted; the program's exit status says
// whether any failed (CheckFailures). The Linux runner under Wine reads
// both.
#pragma once

#include <cstdio>
#include <string>

inline int& CheckFailures() {
  static int failures = 0;
  return failures;
}

inline void Check(bool held, const std::string& what) {
  if (held) return;
  ++CheckFailures();
  std::fprintf(stderr, "failed: %s\n", what.c_str());
}
