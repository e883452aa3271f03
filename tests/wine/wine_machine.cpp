#include "wine_machine.h"

#include <algorithm>

#include "child_process.h"

bool MachineRuns32BitCode() {
  static const bool runs = [] {
    ChildProcess loader({I386_LOADER, "--version"}, {});
    return loader.Finish("", 60000).status == 0;
  }();
  return runs;
}

std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}
