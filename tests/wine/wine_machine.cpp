/*
 * Answers what the Wine tests need of this machine: whether it runs 32-bit code, Windows paths,
 * and a Wine child's environment.
 */
#include "wine_machine.h"

#include <algorithm>
#include <cstdlib>

#include "case_runner.h"
#include "child_process.h"

bool MachineRuns32BitCode() {
  // The loader is run once, and the static keeps that first answer for every later call.
  static const bool runs = [] {
    ChildProcess loader({I386_LOADER, "--version"}, {});
    return loader.Finish("", 60000).status == 0;
  }();
  return runs;
}

std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  // For example, "/tmp/a" becomes "Z:\tmp\a".
  return "Z:" + path;
}

std::vector<std::string> WineEnvironment(const std::string& prefix) {
  std::vector<std::string> environment = InheritedEnvironment();
  for (const char* name : {"HOME", "USER"}) {
    // A name that is unset here is left out.
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  environment.push_back(std::string("WINEPREFIX=") + WINE_PREFIXES + "/" + prefix);
  return environment;
}
