#include "platform/name_lookup.h"

#include <netdb.h>

#include <array>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "log.h"

namespace audiolink {

// One getaddrinfo_a request and what it points at; the C library's thread
// writes into it until the request has ended, so it lives until then.
struct LookupRequest {
  gaicb block{};
  addrinfo hints{};
  std::string host;
  std::string port;
};

namespace {

void FreeRequest(LookupRequest* request) {
  if (request->block.ar_result != nullptr) freeaddrinfo(request->block.ar_result);
  delete request;
}

// Lookups given up while still running, freed once they end.
std::mutex abandonedMutex;
std::array<LookupRequest*, kMaxAbandoned> abandoned{};

// Frees the abandoned lookups that have ended; how many still run.
int ReapAbandoned() {
  std::lock_guard<std::mutex> hold(abandonedMutex);
  int running = 0;
  for (LookupRequest*& request : abandoned) {
    if (request == nullptr) continue;
    if (gai_error(&request->block) == EAI_INPROGRESS) {
      ++running;
    } else {
      FreeRequest(request);
      request = nullptr;
    }
  }
  return running;
}

// Keeps a running request until it ends. With every place taken (lookups
// started by several links at once) it is left to run unowned: its memory
// cannot be freed while the C library may still write to it.
void Park(LookupRequest* request) {
  std::lock_guard<std::mutex> hold(abandonedMutex);
  for (LookupRequest*& place : abandoned) {
    if (place == nullptr) {
      place = request;
      return;
    }
  }
}

bool FirstAddress(const addrinfo* list, Address* out) {
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    if (entry->ai_addrlen > sizeof out->storage) continue;
    std::memset(&out->storage, 0, sizeof out->storage);
    std::memcpy(&out->storage, entry->ai_addr, entry->ai_addrlen);
    out->length = entry->ai_addrlen;
    return true;
  }
  return false;
}

}  // namespace

SystemNameLookup::~SystemNameLookup() {
  Abandon();
}

bool SystemNameLookup::Start(const std::string& host, uint16_t port) {
  Abandon();
  if (ReapAbandoned() >= kMaxAbandoned) {
    Log("name lookups: %d given up are still running, no more started", kMaxAbandoned);
    return false;
  }
  auto* request = new LookupRequest;
  request->host = host;
  request->port = std::to_string(port);
  request->hints.ai_family = AF_UNSPEC;
  request->hints.ai_socktype = SOCK_DGRAM;
  request->hints.ai_flags = AI_NUMERICSERV;
  request->block.ar_name = request->host.c_str();
  request->block.ar_service = request->port.c_str();
  request->block.ar_request = &request->hints;
  gaicb* list[1] = {&request->block};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete request;
    return false;
  }
  request_ = request;
  return true;
}

LookupState SystemNameLookup::Wait(int64_t timeoutNs, Address* out) {
  if (request_ == nullptr) return LookupState::kNotFound;
  const gaicb* list[1] = {&request_->block};
  const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000),
                         static_cast<long>(timeoutNs % 1000000000)};
  // Returns when the request ends, the time is up or a signal came: the
  // request's own state says which.
  gai_suspend(list, 1, &timeout);
  const int error = gai_error(&request_->block);
  if (error == EAI_INPROGRESS) return LookupState::kPending;
  const bool found = error == 0 && FirstAddress(request_->block.ar_result, out);
  FreeRequest(request_);
  request_ = nullptr;
  return found ? LookupState::kFound : LookupState::kNotFound;
}

void SystemNameLookup::Abandon() {
  if (request_ == nullptr) return;
  // Cancelled before it ran, or already ended: nothing writes to it any more.
  if (gai_cancel(&request_->block) != EAI_NOTCANCELED) {
    FreeRequest(request_);
  } else {
    Park(request_);
  }
  request_ = nullptr;
}

}  // namespace audiolink
