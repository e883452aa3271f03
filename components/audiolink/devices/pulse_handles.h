// Owning handles for the sound server's client library (libpulse): its main
// loop, context, stream and operation, each released the one way that is
// safe, so that every user of the library holds them the same way.
//
// Threads: a handle is used and released by the thread that runs its main
// loop; none of them is shared.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace audiolink {

struct PulseLoopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
// The state callback goes first: disconnecting calls it, and what it points
// to may be gone by then.
struct PulseContextRelease {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct PulseStreamRelease {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};
struct PulseOperationRelease {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

using PulseLoop = std::unique_ptr<pa_mainloop, PulseLoopFree>;
using PulseContext = std::unique_ptr<pa_context, PulseContextRelease>;
using PulseStream = std::unique_ptr<pa_stream, PulseStreamRelease>;
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationRelease>;

}  // namespace audiolink
