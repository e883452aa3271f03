// What the Wine tests ask of this machine, shared by the case runner and the
// Opus tone test.
//
// Stateless apart from one cached answer; any thread. The paths given are
// absolute paths of this machine.
#pragma once

#include <string>
#include <vector>

// Wine runs a 32-bit program as 32-bit Linux code. Some kernels run none
// (IA-32 emulation off): there the Wine tests cannot run at all, and skip
// with kNo32BitCode rather than fail on what the machine lacks.
bool MachineRuns32BitCode();

inline constexpr const char* kNo32BitCode =
    "this machine's kernel runs no 32-bit code (" I386_LOADER
    " cannot start), so Wine cannot run the Windows program";

// A path on this machine as a Windows program sees it (drive Z: is /).
std::string WindowsPath(std::string path);

// The environment of a Wine process in the prefix named (under
// WINE_PREFIXES): what every test child inherits, and HOME and USER, which
// Wine needs.
std::vector<std::string> WineEnvironment(const std::string& prefix);
