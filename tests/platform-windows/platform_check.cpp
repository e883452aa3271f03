// platform_check: the component's clocks, thread names, random bytes,
// regular files and name lookups (platform/system_time.h, thread_name.h,
// system_random.h, regular_file.h, name_lookup.h) on Windows, proven under
// Wine by the Linux build's PlatformWindows test (tests/wine/), as the Linux
// side's own tests prove them there.
//
// platform_check WALL_NS FOLDER: WALL_NS is the Linux wall clock in
// nanoseconds since 1970, read just before the start; FOLDER (UTF-8) an
// empty folder to work in, which the caller removes (the log written there
// stays open to the end). Standard output gets "ok" when
// everything held; exit status 0 then, 1 when anything did not (standard
// error says what). Nothing here waits without a bound but the lookups the
// check itself holds; a wait that never ended would fail the Linux test on
// its time limit.
#include <winsock2.h>
// After winsock2.h, which it must follow.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "platform/address.h"
#include "platform/name_lookup.h"
#include "platform/regular_file.h"
#include "platform/system_random.h"
#include "platform/system_time.h"
#include "platform/thread_name.h"
#include "platform/windows/lookup_resolver.h"

namespace {

using namespace audiolink;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

std::string Utf8Of(const std::wstring& wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<size_t>(length - 1));
  return text;
}

std::wstring WideOf(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// A file's bytes read by its wide name, apart from the code under test.
std::string Contents(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(cannot be read)";
  std::string bytes;
  char part[256];
  DWORD got = 0;
  while (ReadFile(file, part, sizeof part, &got, nullptr) && got > 0) bytes.append(part, got);
  CloseHandle(file);
  return bytes;
}

// Never early, whatever the deadline: at once for one gone by or negative.
void Clocks(int64_t linuxWallNs) {
  int64_t last = SystemMonotonicNs();
  bool steady = true;
  for (int i = 0; i < 10000; ++i) {
    const int64_t now = SystemMonotonicNs();
    steady = steady && now >= last;
    last = now;
  }
  Check(steady, "the monotonic clock never steps back");
  const int64_t start = SystemMonotonicNs();
  const int64_t offsets[] = {-kSecond, 0, 1 * kMs, 3 * kMs, 16 * kMs, 50 * kMs};
  for (int64_t offset : offsets) {
    const int64_t deadline = SystemMonotonicNs() + offset;
    SystemSleepUntilMonotonicNs(deadline);
    Check(SystemMonotonicNs() >= deadline,
          "a sleep " + std::to_string(offset / 1000) + " us ahead reaches its deadline");
  }
  SystemSleepUntilMonotonicNs(-1);
  Check(SystemMonotonicNs() - start >= 70 * kMs, "the monotonic clock advances over the sleeps");
  // The wall clock is the Linux one as Wine reads it: a little later than
  // the time passed in (the start took a while), never before it but for a
  // step of the clock. Ten minutes is beyond the Linux test's time limit;
  // an error of epoch or unit is years or a factor of 100.
  const int64_t wall = SystemWallNs();
  Check(wall >= linuxWallNs - kSecond && wall - linuxWallNs < 600 * kSecond,
        "the wall clock is near the Linux one: " + std::to_string(wall) + " against " +
            std::to_string(linuxWallNs));
}

using DescriptionFunction = HRESULT(WINAPI*)(HANDLE, wchar_t**);

// The calling thread's name as the system keeps it; "(none)" without
// GetThreadDescription.
std::string ThisThreadName() {
  const auto read = reinterpret_cast<DescriptionFunction>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (read == nullptr) return "(none)";
  wchar_t* name = nullptr;
  if (FAILED(read(GetCurrentThread(), &name))) return "(unreadable)";
  const std::string text = Utf8Of(name);
  LocalFree(name);
  return text;
}

void ThreadNames() {
  const bool systemNames =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription") != nullptr;
  Check(systemNames, "this Wine has SetThreadDescription");
  const struct {
    const char* name;
    bool named;
  } cases[] = {
      {"audiolink-tx", true},
      {"audiolink-rxnet", true},  // kMaxThreadName bytes
      {"x", true},
      {"audiolink-rxnet2", false},  // one byte too long
  };
  for (const auto& test : cases) {
    bool named = false;
    std::string before, after;
    std::thread([&] {
      before = ThisThreadName();
      named = NameThisThread(test.name);
      after = ThisThreadName();
    }).join();
    const bool expected = test.named && systemNames;
    Check(named == expected, std::string("named or refused: ") + test.name);
    Check(after == (expected ? std::string(test.name) : before),
          std::string("the name the system keeps: ") + test.name + " gave " + after);
  }
}

// As the Linux side's test: every byte asked for written, two draws differ,
// none past the bound.
void RandomBytes() {
  const struct {
    size_t size;
    bool drawn;
  } cases[] = {{0, true},
               {1, true},
               {4, true},
               {32, true},
               {kMaxRandomBytes, true},
               {kMaxRandomBytes + 1, false}};
  for (const auto& test : cases) {
    const std::string what = "random bytes, " + std::to_string(test.size) + ": ";
    std::vector<uint8_t> first(test.size + 2, 0x00);
    std::vector<uint8_t> second(test.size + 2, 0xFF);
    Check(SystemRandomBytes(first.data() + 1, test.size) == test.drawn, what + "drawn or refused");
    Check(SystemRandomBytes(second.data() + 1, test.size) == test.drawn, what + "drawn or refused");
    Check(first.front() == 0x00 && first.back() == 0x00 && second.front() == 0xFF &&
              second.back() == 0xFF,
          what + "nothing written outside");
    if (!test.drawn || test.size < 32) continue;
    const std::vector<uint8_t> a(first.begin() + 1, first.end() - 1);
    const std::vector<uint8_t> b(second.begin() + 1, second.end() - 1);
    Check(a != b, what + "two draws differ");
    Check(a != std::vector<uint8_t>(test.size, 0x00) && b != std::vector<uint8_t>(test.size, 0xFF),
          what + "every byte written");
  }
}

const char* AccessName(FileAccess access) {
  return access == FileAccess::kRead      ? "read"
         : access == FileAccess::kRewrite ? "rewrite"
                                          : "append";
}

constexpr FileAccess kAccesses[] = {FileAccess::kRead, FileAccess::kRewrite, FileAccess::kAppend};

// Each of these is no file to keep audio, counters or a log in, or names
// nothing: every access refuses it at once, as a descriptor and as a
// stream. A named pipe's server instance waits for a client; the open must
// not wait for anything.
void RefusedFiles(const std::wstring& folder) {
  const std::wstring pipeName =
      L"\\\\.\\pipe\\linkctl-platform-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                 PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  Check(pipe != INVALID_HANDLE_VALUE, "a named pipe is made");
  const struct {
    std::string path;
    int error;  // 0: any
  } cases[] = {
      {Utf8Of(folder), 0},    // a directory
      {"NUL", EINVAL},        // a device that opens
      {Utf8Of(pipeName), 0},  // a pipe: taken as a client, or busy
      {"", EINVAL},
  };
  for (const auto& test : cases) {
    for (FileAccess access : kAccesses) {
      const std::string what = "refused (" + std::string(AccessName(access)) + "): " + test.path;
      errno = 0;
      Check(OpenRegularFile(test.path.c_str(), access) == -1, what);
      Check(test.error == 0 ? errno != 0 : errno == test.error,
            what + ", errno " + std::to_string(errno));
      errno = 0;
      Check(OpenRegularFileStream(test.path.c_str(), access) == nullptr, what + " as a stream");
      Check(errno != 0, what + " as a stream, errno says why");
    }
  }
  // A directory, read, opens and is then judged: not regular.
  errno = 0;
  Check(OpenRegularFile(Utf8Of(folder).c_str(), FileAccess::kRead) == -1 && errno == EINVAL,
        "a directory read is refused as not regular");
  const std::string missing = Utf8Of(folder + L"\\missing");
  errno = 0;
  Check(OpenRegularFile(missing.c_str(), FileAccess::kRead) == -1 && errno == ENOENT,
        "a missing file is not read, ENOENT");
  const std::string noFolder = Utf8Of(folder + L"\\no-such-folder\\file");
  for (FileAccess access : {FileAccess::kRewrite, FileAccess::kAppend}) {
    errno = 0;
    Check(OpenRegularFile(noFolder.c_str(), access) == -1 && errno == ENOENT,
          std::string("no file made in a missing folder: ") + AccessName(access));
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
}

bool NotInherited(int fd) {
  DWORD flags = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) == 0;
}

// A regular file with a name out of ASCII (the path is UTF-8), opened as
// asked: appended to, emptied, read; bytes as written (no \r added).
void RegularFiles(const std::wstring& folder) {
  const std::wstring wide = folder + L"\\journal-\u00e9\u4e2d.log";
  const std::string path = Utf8Of(wide);
  Check(OpenRegularFile(path.c_str(), FileAccess::kRead) == -1, "a missing file is not read");
  const struct {
    FileAccess access;
    const char* written;
    const char* after;
  } cases[] = {
      {FileAccess::kRewrite, "old\ntext", "old\ntext"},  // created
      {FileAccess::kAppend, "+", "old\ntext+"},
      {FileAccess::kRewrite, "new", "new"},
      {FileAccess::kRead, "", "new"},
  };
  for (const auto& test : cases) {
    const std::string what = std::string("descriptor, ") + AccessName(test.access) + ": ";
    const int fd = OpenRegularFile(path.c_str(), test.access);
    Check(fd >= 0, what + "opened");
    if (fd < 0) continue;
    Check(NotInherited(fd), what + "not inherited");
    const size_t size = std::strlen(test.written);
    if (size != 0) {
      Check(_write(fd, test.written, static_cast<unsigned>(size)) == static_cast<int>(size),
            what + "written");
    } else {
      char text[8] = {};
      Check(_read(fd, text, sizeof text) == 3 && std::strcmp(text, "new") == 0, what + "read");
    }
    _close(fd);
    Check(Contents(wide) == test.after, what + "the file holds what was written");
  }
  DeleteFileW(wide.c_str());
  const struct {
    FileAccess access;
    const char* written;
    const char* after;
  } streamCases[] = {
      {FileAccess::kAppend, "first\n", "first\n"},  // created
      {FileAccess::kAppend, "+", "first\n+"},
      {FileAccess::kRewrite, "new", "new"},
      {FileAccess::kRead, "", "new"},
  };
  for (const auto& test : streamCases) {
    const std::string what = std::string("stream, ") + AccessName(test.access) + ": ";
    std::FILE* stream = OpenRegularFileStream(path.c_str(), test.access);
    Check(stream != nullptr, what + "opened");
    if (stream == nullptr) continue;
    Check(NotInherited(_fileno(stream)), what + "not inherited");
    if (test.access == FileAccess::kRead) {
      char text[8] = {};
      Check(std::fread(text, 1, sizeof text, stream) == 3 && std::strcmp(text, "new") == 0,
            what + "read");
    } else {
      Check(std::fputs(test.written, stream) >= 0, what + "written");
    }
    Check(std::fclose(stream) == 0, what + "closed");
    Check(Contents(wide) == test.after, what + "the file holds what was written");
  }
  // Two writers appending, as two processes may to one log: each write lands
  // at the end, and a reader may open the file meanwhile.
  std::FILE* one = OpenRegularFileStream(path.c_str(), FileAccess::kAppend);
  std::FILE* two = OpenRegularFileStream(path.c_str(), FileAccess::kAppend);
  Check(one != nullptr && two != nullptr, "two appenders at once");
  if (one != nullptr && two != nullptr) {
    for (std::FILE* writer : {one, two, one}) {
      std::fputs(writer == one ? "1" : "2", writer);
      std::fflush(writer);
    }
    const int reader = OpenRegularFile(path.c_str(), FileAccess::kRead);
    Check(reader >= 0, "read while others append");
    if (reader >= 0) _close(reader);
  }
  if (one != nullptr) std::fclose(one);
  if (two != nullptr) std::fclose(two);
  Check(Contents(wide) == "new121", "appends land at the end, whoever writes");
  DeleteFileW(wide.c_str());
}

// Waits for an answer up to a bound (a stalled machine, a slow resolver).
LookupState Answer(NameLookup* lookup, Address* out) {
  for (int i = 0; i < 60; ++i) {
    const LookupState state = lookup->Wait(kSecond, out);
    if (state != LookupState::kPending) return state;
  }
  return LookupState::kPending;
}

void SystemLookups() {
  const struct {
    const char* host;
    const char* address;  // null: either loopback
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"localhost", nullptr}};
  for (const auto& test : cases) {
    const std::string what = std::string("lookup of ") + test.host + ": ";
    SystemNameLookup lookup;
    Address address{};
    Check(lookup.Start(test.host, 5002), what + "started");
    Check(Answer(&lookup, &address) == LookupState::kFound, what + "found");
    const std::string text = AddressText(address);
    Check(test.address != nullptr ? text == test.address : (text == "127.0.0.1" || text == "::1"),
          what + "the address, " + text);
    Check(PortOf(address) == 5002, what + "the port");
  }
  SystemNameLookup idle;
  Address unused{};
  Check(idle.Wait(0, &unused) == LookupState::kNotFound, "a wait with nothing started");
}

// A resolver held until the check lets its round go (bounded all the same),
// so that lookups stay running for as long as the check needs. The host
// names the round: "held-1.example" waits for releases[1].
HANDLE releases[3] = {};

LookupState HeldResolver(const char* host, uint16_t, Address*) noexcept {
  const int round = std::strcmp(host, "held-2.example") == 0 ? 2 : 1;
  WaitForSingleObject(releases[round], 60000);
  return LookupState::kNotFound;
}

// kMaxAbandoned lookups of a round, held, each given up at once; one more is
// refused. Waiting: each start is tried until it is taken (bounded), for a
// round that follows one whose lookups are still ending.
void HoldAndGiveUp(int round, bool waiting) {
  const std::string host = "held-" + std::to_string(round) + ".example";
  {
    SystemNameLookup lookups[kMaxAbandoned];
    Address unused{};
    for (int i = 0; i < kMaxAbandoned; ++i) {
      const std::string what = host + ", lookup " + std::to_string(i) + ": ";
      bool started = lookups[i].Start(host, 5002);
      for (int tries = 0; waiting && !started && tries < 600; ++tries) {
        Sleep(100);
        started = lookups[i].Start(host, 5002);
      }
      Check(started, what + "started");
      if (!started) continue;
      Check(lookups[i].Wait(0, &unused) == LookupState::kPending, what + "no answer at once");
      Check(lookups[i].Wait(20 * kMs, &unused) == LookupState::kPending,
            what + "no answer within a wait");
      // The last is given up by its destructor, the rest by Abandon.
      if (i + 1 < kMaxAbandoned) lookups[i].Abandon();
    }
  }
  SystemNameLookup refused;
  Check(!refused.Start(host, 5002), host + ": no lookup starts past the given-up cap");
}

// Lookups given up return at once and are counted: with kMaxAbandoned of
// them running no more start; once they end, none counts any more (a whole
// second round is taken). The refusal is logged, through the component's
// log on a regular file.
void GivenUpLookups(const std::wstring& folder) {
  const std::wstring logPath = folder + L"\\audiolink.log";
  const std::string setting = "AUDIOLINK_LOG=" + Utf8Of(logPath);
  _putenv(setting.c_str());
  for (HANDLE& release : releases) release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLookupResolver(HeldResolver);
  HoldAndGiveUp(1, false);
  const std::string log = Contents(logPath);
  Check(
      log.find("name lookups: 8 given up are still running, no more started") != std::string::npos,
      "the refusal is logged: " + log);
  SetEvent(releases[1]);
  HoldAndGiveUp(2, true);
  SetEvent(releases[2]);
  SystemNameLookup answered;
  bool started = false;
  for (int tries = 0; tries < 600 && !started; ++tries) {
    started = answered.Start("held-2.example", 5002);
    if (!started) Sleep(100);
  }
  Address unused{};
  Check(started && Answer(&answered, &unused) == LookupState::kNotFound,
        "a name not found says so");
  SetLookupResolver(nullptr);
  SystemNameLookup again;
  Address address{};
  Check(again.Start("localhost", 5002) && Answer(&again, &address) == LookupState::kFound,
        "the system's resolver again");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: platform_check WALL_NS FOLDER\n");
    return 1;
  }
  const int64_t linuxWallNs = std::strtoll(argv[1], nullptr, 10);
  const std::wstring folder = WideOf(argv[2]);
  Clocks(linuxWallNs);
  ThreadNames();
  RandomBytes();
  RefusedFiles(folder);
  RegularFiles(folder);
  SystemLookups();
  GivenUpLookups(folder);
  if (CheckFailures() != 0) return 1;
  std::printf("ok\n");
  return 0;
}
