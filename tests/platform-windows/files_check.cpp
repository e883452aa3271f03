// files_check: the component's private file read (platform/private_file.h),
// its whole-file replacement (platform/file_replace.h) and the system's
// error text (platform/error_text.h) on Windows, proven under Wine by the
// Linux build's PlatformWindows test (tests/wine/): what the read refuses
// and why (a folder, a device, a named pipe, a file Everyone may read, one
// too large, a missing one), and a replacement that fails at each step
// leaving the old file and no temporary, or succeeds with a file the read
// then judges private. And the raw devices' byte pipes (platform/
// byte_pipe.h) on a named pipe of the check's own: nobody there, bytes
// both ways without waiting, a full pipe, either end going away.
//
// One thread. Standard output gets "ok" when everything held; exit status
// 0 then, 1 when anything did not (standard error says what).
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "check.h"
#include "platform/byte_pipe.h"
#include "platform/error_text.h"
#include "platform/file_replace.h"
#include "platform/private_file.h"

namespace {

using namespace audiolink;

constexpr size_t kCapacity = 16;

// A folder of the check's own under the temporary folder (ASCII names, so
// that the UTF-8 paths the component takes are the same bytes).
std::string MakeFolder() {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length >= sizeof temp) return "";
  const std::string folder =
      std::string(temp) + "files_check." + std::to_string(GetCurrentProcessId());
  return CreateDirectoryA(folder.c_str(), nullptr) ? folder : "";
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::string Contents(const std::string& path) {
  char buffer[kCapacity];
  const PrivateFileResult read = ReadPrivateFile(path.c_str(), buffer, sizeof buffer);
  if (read.verdict != PrivateFile::kRead) return "(refused)";
  return std::string(buffer, read.bytes);
}

// A file whose DACL allows Everyone to read it.
bool WriteOpenFile(const std::string& path, const char* text) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr) != 0;
  return CloseHandle(file) && wrote && written == std::strlen(text);
}

void Replacement(const std::string& folder) {
  const std::string sdp = folder + "\\a.sdp";
  Check(ReplaceFilePrivately(sdp.c_str(), "v=0\r\nold", 8).ok(), "a new file is written");
  Check(Contents(sdp) == "v=0\r\nold", "the new file is private and whole");
  Check(ReplaceFilePrivately(sdp.c_str(), "v=0\r\n", 5).ok(), "an old file is replaced");
  Check(Contents(sdp) == "v=0\r\n", "the replaced file is private and whole");

  ReplaceResult result = ReplaceFilePrivately((folder + "\\no\\a.sdp").c_str(), "v=0\r\n", 5);
  Check(result.failed == ReplaceStep::kCreate && result.code == ERROR_PATH_NOT_FOUND,
        "a missing folder fails at the create: " + std::to_string(result.code));

  const std::string inner = folder + "\\inner";
  Check(CreateDirectoryA(inner.c_str(), nullptr) != 0, "a folder is made");
  Check(ReplaceFilePrivately((inner + "\\x").c_str(), "x", 1).ok(), "a file in it");
  result = ReplaceFilePrivately(inner.c_str(), "v=0\r\n", 5);
  Check(result.failed == ReplaceStep::kRename && result.code != 0,
        "a folder is not replaced: step " + std::to_string(static_cast<int>(result.failed)));
  Check(Contents(inner + "\\x") == "x", "the folder keeps what it held");

  Check(Names(folder) == std::set<std::string>{"a.sdp", "inner"}, "no temporary is left");
}

void PrivateRead(const std::string& folder) {
  const std::string fits = folder + "\\fits";
  const std::string over = folder + "\\over";
  const std::string open = folder + "\\open";
  Check(ReplaceFilePrivately(fits.c_str(), std::string(kCapacity, 'k').data(), kCapacity).ok(),
        "a file of the buffer's size");
  Check(ReplaceFilePrivately(over.c_str(), std::string(kCapacity + 1, 'k').data(), kCapacity + 1)
            .ok(),
        "a file one byte larger");
  Check(WriteOpenFile(open, "key\n"), "a file Everyone may read");
  const std::wstring pipeName =
      L"\\\\.\\pipe\\files_check." + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
  Check(server != INVALID_HANDLE_VALUE, "a named pipe");
  const std::string pipe = "\\\\.\\pipe\\files_check." + std::to_string(GetCurrentProcessId());
  const struct {
    std::string path;
    PrivateFile verdict;
    size_t bytes;
    int code;
  } cases[] = {
      {fits, PrivateFile::kRead, kCapacity, 0},
      {over, PrivateFile::kTooLarge, 0, 0},
      {open, PrivateFile::kOpenToOthers, 0, 0},
      {folder, PrivateFile::kNotRegular, 0, 0},
      {"NUL", PrivateFile::kNotRegular, 0, 0},
      {pipe, PrivateFile::kNotRegular, 0, 0},
      {folder + "\\missing", PrivateFile::kFailed, 0, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    char buffer[kCapacity];
    const PrivateFileResult read = ReadPrivateFile(c.path.c_str(), buffer, sizeof buffer);
    Check(read.verdict == c.verdict,
          c.path + ": verdict " + std::to_string(static_cast<int>(read.verdict)));
    Check(read.code == c.code, c.path + ": code " + std::to_string(read.code));
    if (c.verdict == PrivateFile::kRead) Check(read.bytes == c.bytes, c.path + ": bytes");
  }
  if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  for (const std::string& path : {fits, over, open}) DeleteFileA(path.c_str());
}

std::string PipeName(const char* what) {
  return std::string("\\\\.\\pipe\\files_check.") + what + "." +
         std::to_string(GetCurrentProcessId());
}

HANDLE PipeServer(const std::string& name, DWORD direction) {
  return CreateNamedPipeA(name.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1024, 1024, 0,
                          nullptr);
}

// Playback's side: the device writes, the server reads.
void PipeToAReader() {
  const std::string name = PipeName("out");
  PipeHandle writer;
  PipeResult opened = OpenPipe(name.c_str(), PipeOpen::kWriteAfresh, &writer);
  Check(opened.status == PipeStatus::kNoPeer && !writer.valid(), "no server: nobody reads");
  const HANDLE server = PipeServer(name, PIPE_ACCESS_INBOUND);
  Check(server != INVALID_HANDLE_VALUE, "a server of the pipe");
  opened = OpenPipe(name.c_str(), PipeOpen::kWriteOn, &writer);
  Check(opened.status == PipeStatus::kDone && writer.valid(),
        "the pipe opens for writing: " + std::to_string(opened.code));
  Check(!IsRegularFile(writer), "a pipe is no regular file");
  const PipeResult wrote = WritePipe(writer, "abcdef", 6);
  Check(wrote.status == PipeStatus::kDone && wrote.bytes == 6, "six bytes written");
  char buffer[4096] = {};
  DWORD got = 0;
  Check(
      ReadFile(server, buffer, 6, &got, nullptr) && got == 6 && std::string(buffer, 6) == "abcdef",
      "the server reads them");
  // Nobody drains it: a write takes what fits, then nothing, never waiting.
  bool short_write = false;
  for (int i = 0; i < 1000 && !short_write; ++i) {
    const PipeResult more = WritePipe(writer, buffer, sizeof buffer);
    short_write = more.status == PipeStatus::kDone && more.bytes < sizeof buffer;
    if (more.status != PipeStatus::kDone) break;
  }
  Check(short_write, "a full pipe takes less than was written, without waiting");
  CloseHandle(server);
  const PipeResult gone = WritePipe(writer, "x", 1);
  Check(gone.status == PipeStatus::kNoPeer, "the reader gone: status " +
                                                std::to_string(static_cast<int>(gone.status)) +
                                                " code " + std::to_string(gone.code));
}

// Capture's side: the server writes, the device reads.
void PipeFromAWriter() {
  const std::string name = PipeName("in");
  PipeHandle reader;
  Check(OpenPipe(name.c_str(), PipeOpen::kRead, &reader).status == PipeStatus::kFailed,
        "no server: nothing to read from");
  const HANDLE server = PipeServer(name, PIPE_ACCESS_OUTBOUND);
  Check(server != INVALID_HANDLE_VALUE, "a server of the pipe");
  Check(OpenPipe(name.c_str(), PipeOpen::kRead, &reader).status == PipeStatus::kDone,
        "the pipe opens for reading");
  char buffer[16];
  Check(ReadPipe(reader, buffer, sizeof buffer).status == PipeStatus::kWouldBlock,
        "nothing written: nothing to read, no waiting");
  WaitPipeReadable(reader, 50000000);  // returns (the test's time limit says if not)
  DWORD wrote = 0;
  Check(WriteFile(server, "abc", 3, &wrote, nullptr) && wrote == 3, "the server writes");
  WaitPipeReadable(reader, 1000000000);
  const PipeResult read = ReadPipe(reader, buffer, sizeof buffer);
  Check(read.status == PipeStatus::kDone && std::string(buffer, read.bytes) == "abc",
        "the bytes written are read");
  CloseHandle(server);
  const PipeResult ended = ReadPipe(reader, buffer, sizeof buffer);
  Check(ended.status == PipeStatus::kNoPeer, "the writer gone: status " +
                                                 std::to_string(static_cast<int>(ended.status)) +
                                                 " code " + std::to_string(ended.code));
}

void ErrorWords() {
  const std::string words = SystemErrorText(ERROR_FILE_NOT_FOUND).c_str();
  Check(!words.empty() && words.back() != '.' && words.back() != '\n',
        "the system's words, without their full stop: '" + words + "'");
  Check(std::strcmp(SystemErrorText(0).c_str(), "no error") == 0, "no error");
}

}  // namespace

int main() {
  const std::string folder = MakeFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "no folder of the check's own\n");
    return 1;
  }
  PrivateRead(folder);
  Replacement(folder);
  PipeToAReader();
  PipeFromAWriter();
  ErrorWords();
  DeleteFileA((folder + "\\a.sdp").c_str());
  DeleteFileA((folder + "\\inner\\x").c_str());
  RemoveDirectoryA((folder + "\\inner").c_str());
  RemoveDirectoryA(folder.c_str());
  if (CheckFailures() != 0) return 1;
  std::printf("ok\n");
  return 0;
}
