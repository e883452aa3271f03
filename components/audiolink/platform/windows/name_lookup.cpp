// Windows' side of platform/name_lookup.h: each lookup runs GetAddrInfoW on
// a thread of our own, which the caller waits for with a bound and may give
// up; given-up lookups still running are counted, and at kMaxAbandoned no
// more start, as on Linux.
//
// Why not GetAddrInfoExW with an overlapped request and GetAddrInfoExCancel:
// both are Windows 8's (Windows 7 takes no overlapped request, and the
// cancel would have to be looked up at run time), and Wine 8.0 hands back
// no cancel handle for an overlapped request, its GetAddrInfoExCancel
// answering WSA_INVALID_HANDLE while the lookup runs on to its end; a
// given-up lookup would hold its resources there uncounted. A thread of
// our own behaves the same on Windows 7 and later and under Wine; what
// given-up lookups hold is bounded by the cap (no start while kMaxAbandoned
// run, so no more than that and the lookups then running, one per link),
// each thread until the resolver gives up by itself.
//
// The thread holds a reference on the module its code is in
// (GetModuleHandleExW) and drops it as it ends (FreeLibraryAndExitThread),
// so that a component unloaded while a lookup runs keeps its code mapped
// until the thread is out of it.
#include "platform/name_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it must follow.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "log.h"
#include "platform/windows/lookup_resolver.h"
#include "platform/windows/wide_text.h"

namespace audiolink {

// One lookup, shared by the caller and the lookup thread; freed by the
// caller once answered, or by the thread when the caller has given it up.
struct LookupRequest {
  std::string host;
  uint16_t port = 0;
  LookupResolver resolver = nullptr;
  HANDLE answered = nullptr;  // manual reset; set by the thread unless given up
  HMODULE module = nullptr;   // held by the thread, dropped as it ends
  // Written by the thread before it sets answered.
  LookupState state = LookupState::kPending;
  Address address{};
  // Under lookupLock.
  bool ended = false;
  bool abandoned = false;
};

namespace {

// Guards every request's ended and abandoned, and abandonedRunning.
SRWLOCK lookupLock = SRWLOCK_INIT;
// Lookups given up and still running.
int abandonedRunning = 0;

class LockHeld {
 public:
  LockHeld() { AcquireSRWLockExclusive(&lookupLock); }
  ~LockHeld() { ReleaseSRWLockExclusive(&lookupLock); }
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;
};

std::atomic<LookupResolver> chosenResolver{nullptr};

void FreeRequest(LookupRequest* request) {
  if (request->answered != nullptr) CloseHandle(request->answered);
  delete request;
}

DWORD WINAPI LookupThread(void* argument) {
  auto* request = static_cast<LookupRequest*>(argument);
  const HMODULE module = request->module;
  Address address{};
  const LookupState state = request->resolver(request->host.c_str(), request->port, &address);
  bool givenUp;
  {
    LockHeld hold;
    request->state = state;
    request->address = address;
    request->ended = true;
    givenUp = request->abandoned;
    if (givenUp) {
      --abandonedRunning;
    } else {
      SetEvent(request->answered);
    }
  }
  // Answered: the caller frees it and the thread touches it no more.
  if (givenUp) FreeRequest(request);
  FreeLibraryAndExitThread(module, 0);
}

bool FirstAddress(const ADDRINFOW* list, Address* out) {
  for (const ADDRINFOW* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    if (entry->ai_addrlen > sizeof out->storage) continue;
    std::memset(&out->storage, 0, sizeof out->storage);
    std::memcpy(&out->storage, entry->ai_addr, entry->ai_addrlen);
    out->length = static_cast<socklen_t>(entry->ai_addrlen);
    return true;
  }
  return false;
}

// Whole milliseconds, rounded up, for WaitForSingleObject.
DWORD MillisecondsAtLeast(int64_t ns) {
  if (ns <= 0) return 0;
  const int64_t ms = (ns + 999999) / 1000000;
  return ms >= int64_t{INFINITE} ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

LookupState ResolveWithSystem(const char* host, uint16_t port, Address* out) noexcept {
  std::wstring wideHost;
  if (!WideFromUtf8(host, &wideHost) || wideHost.empty()) return LookupState::kNotFound;
  wchar_t service[6];
  int digits = 0;
  for (unsigned rest = port;; rest /= 10) {
    service[digits++] = static_cast<wchar_t>(L'0' + rest % 10);
    if (rest < 10) break;
  }
  service[digits] = L'\0';
  for (int i = 0, j = digits - 1; i < j; ++i, --j) std::swap(service[i], service[j]);
  // Paired on this thread: Winsock counts its starts, and the thread may
  // outlive every socket of the component.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return LookupState::kNotFound;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* list = nullptr;
  LookupState state = LookupState::kNotFound;
  if (GetAddrInfoW(wideHost.c_str(), service, &hints, &list) == 0) {
    if (FirstAddress(list, out)) state = LookupState::kFound;
    FreeAddrInfoW(list);
  }
  WSACleanup();
  return state;
}

void SetLookupResolver(LookupResolver resolver) {
  chosenResolver.store(resolver);
}

SystemNameLookup::~SystemNameLookup() {
  Abandon();
}

bool SystemNameLookup::Start(const std::string& host, uint16_t port) {
  Abandon();
  bool full;
  {
    LockHeld hold;
    full = abandonedRunning >= kMaxAbandoned;
  }
  if (full) {
    Log("name lookups: %d given up are still running, no more started", kMaxAbandoned);
    return false;
  }
  auto* request = new (std::nothrow) LookupRequest;
  if (request == nullptr) return false;
  try {
    request->host = host;
  } catch (const std::bad_alloc&) {
    FreeRequest(request);
    return false;
  }
  request->port = port;
  const LookupResolver chosen = chosenResolver.load();
  request->resolver = chosen != nullptr ? chosen : ResolveWithSystem;
  request->answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Any address inside this module names it.
  if (request->answered == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<const wchar_t*>(&abandonedRunning), &request->module)) {
    Log("name lookup: not started, Windows error %lu", GetLastError());
    FreeRequest(request);
    return false;
  }
  HANDLE thread = CreateThread(nullptr, 0, LookupThread, request, 0, nullptr);
  if (thread == nullptr) {
    Log("name lookup: no thread for it, Windows error %lu", GetLastError());
    FreeLibrary(request->module);
    FreeRequest(request);
    return false;
  }
  CloseHandle(thread);  // it runs on its own; the event says when it is done
  request_ = request;
  return true;
}

LookupState SystemNameLookup::Wait(int64_t timeoutNs, Address* out) {
  if (request_ == nullptr) return LookupState::kNotFound;
  if (WaitForSingleObject(request_->answered, MillisecondsAtLeast(timeoutNs)) != WAIT_OBJECT_0) {
    return LookupState::kPending;
  }
  const LookupState state = request_->state;
  if (state == LookupState::kFound) *out = request_->address;
  FreeRequest(request_);
  request_ = nullptr;
  return state;
}

void SystemNameLookup::Abandon() {
  if (request_ == nullptr) return;
  bool ended;
  {
    LockHeld hold;
    ended = request_->ended;
    if (!ended) {
      request_->abandoned = true;
      ++abandonedRunning;
    }
  }
  // Ended: nothing touches it any more. Otherwise the thread frees it.
  if (ended) FreeRequest(request_);
  request_ = nullptr;
}

}  // namespace audiolink
