#include "devices/server_devices.h"

#include "clock.h"
#include "devices/pulse_handles.h"

namespace audiolink {
namespace {

// What the exchange is waiting for, in order.
enum class Phase { kConnecting, kAsking, kDone, kFailed };

struct Exchange {
  Phase phase = Phase::kConnecting;
  int answersDue = 0;  // the three questions asked once connected
  std::string defaultSink, defaultSource;
  ServerListing* listing = nullptr;
};

// The server's words are input: one line, printable, bounded.
std::string Clean(const char* text) {
  std::string clean;
  if (text == nullptr) return clean;
  for (const char* at = text; *at != '\0' && clean.size() < kMaxServerText; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    clean.push_back(byte < 0x20 || byte == 0x7f ? ' ' : *at);
  }
  return clean;
}

void Answered(Exchange* exchange) {
  if (--exchange->answersDue == 0 && exchange->phase == Phase::kAsking) {
    exchange->phase = Phase::kDone;
  }
}

void OnServer(pa_context* /*context*/, const pa_server_info* info, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  if (info != nullptr) {
    exchange->listing->server = Clean(info->server_name) + " " + Clean(info->server_version);
    exchange->defaultSink = Clean(info->default_sink_name);
    exchange->defaultSource = Clean(info->default_source_name);
  }
  Answered(exchange);
}

void OnSink(pa_context* /*context*/, const pa_sink_info* info, int last, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  if (last != 0) {
    Answered(exchange);
    return;
  }
  std::vector<ServerDevice>& sinks = exchange->listing->sinks;
  if (info != nullptr && sinks.size() < kMaxServerDevices) {
    sinks.push_back({Clean(info->name), Clean(info->description), false, false});
  }
}

void OnSource(pa_context* /*context*/, const pa_source_info* info, int last, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  if (last != 0) {
    Answered(exchange);
    return;
  }
  std::vector<ServerDevice>& sources = exchange->listing->sources;
  if (info != nullptr && sources.size() < kMaxServerDevices) {
    sources.push_back({Clean(info->name), Clean(info->description), false,
                       info->monitor_of_sink != PA_INVALID_INDEX});
  }
}

void Ask(pa_context* context, Exchange* exchange) {
  exchange->phase = Phase::kAsking;
  exchange->answersDue = 3;
  // Each operation runs on after its handle is released; a question that
  // cannot be asked counts as answered with nothing.
  const PulseOperation asked[] = {
      PulseOperation(pa_context_get_server_info(context, OnServer, exchange)),
      PulseOperation(pa_context_get_sink_info_list(context, OnSink, exchange)),
      PulseOperation(pa_context_get_source_info_list(context, OnSource, exchange)),
  };
  for (const PulseOperation& operation : asked) {
    if (operation == nullptr) Answered(exchange);
  }
}

void OnState(pa_context* context, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (exchange->phase == Phase::kConnecting) Ask(context, exchange);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      if (exchange->phase != Phase::kDone) {
        exchange->phase = Phase::kFailed;
        exchange->listing->why = pa_strerror(pa_context_errno(context));
      }
      break;
    default:
      break;
  }
}

void MarkDefaults(std::vector<ServerDevice>* devices, const std::string& name) {
  for (ServerDevice& device : *devices) device.isDefault = device.name == name;
}

}  // namespace

ServerListing ListServerDevices(int timeoutMs) {
  ServerListing listing;
  PulseLoop loop(pa_mainloop_new());
  if (loop == nullptr) {
    listing.why = "out of memory";
    return listing;
  }
  PulseContext context(pa_context_new(pa_mainloop_get_api(loop.get()), "linkctl-devices"));
  if (context == nullptr) {
    listing.why = "out of memory";
    return listing;
  }
  Exchange exchange;
  exchange.listing = &listing;
  pa_context_set_state_callback(context.get(), OnState, &exchange);
  // No autospawn: listing must not start a server the user does not run.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    listing.why = pa_strerror(pa_context_errno(context.get()));
    return listing;
  }
  const int64_t due = MonotonicNs() + int64_t{timeoutMs} * 1000000;
  while (exchange.phase == Phase::kConnecting || exchange.phase == Phase::kAsking) {
    const int64_t left = due - MonotonicNs();
    if (left <= 0) break;
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left / 1000)) < 0 ||
        pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
      exchange.phase = Phase::kFailed;
      listing.why = "the main loop failed";
    }
  }
  switch (exchange.phase) {
    case Phase::kDone:
      listing.state = ServerState::kListed;
      listing.why.clear();
      MarkDefaults(&listing.sinks, exchange.defaultSink);
      MarkDefaults(&listing.sources, exchange.defaultSource);
      break;
    case Phase::kFailed:
      listing.state = ServerState::kNoServer;
      listing.sinks.clear();
      listing.sources.clear();
      break;
    case Phase::kConnecting:
    case Phase::kAsking:
      listing.state = ServerState::kTimedOut;
      listing.why = "no answer within " + std::to_string(timeoutMs) + " ms";
      listing.sinks.clear();
      listing.sources.clear();
      break;
  }
  return listing;
}

}  // namespace audiolink
