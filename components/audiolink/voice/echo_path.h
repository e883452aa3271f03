// The link's voice processing and test room, as the audio threads meet them.
//
// Settings come from the environment at Open:
//   AUDIOLINK_AEC=on|off    echo cancellation (default on)
//   AUDIOLINK_NS=on|off     noise suppression (default on)
//   AUDIOLINK_AGC=on|off    automatic gain control (default off)
//   AUDIOLINK_ECHO_PATH     the simulated room (echo_room.h; default none)
// A value that is not one of those is logged and the default kept.
//
// Lifecycle and threads: OpenEchoPath and CloseEchoPath on the caller's
// thread (Open, Close; Close once no audio thread runs). EchoPlayed from the
// playout thread with each frame it plays, before it is written; EchoCaptured
// from the TX thread with each frame it read, before it is encoded. The
// pieces are owned by the EchoPathState; any of them may be null (off, or
// out of memory, in which case the link goes on without it).
#pragma once

#include <cstdint>

#include "devices/echo_room.h"
#include "voice/echo_canceller.h"

namespace audiolink {

enum class SwitchVerdict { kUnset, kOn, kOff, kInvalid };

// "on" / "off" exactly; null or empty is kUnset. Pure.
SwitchVerdict ParseSwitch(const char* text);

struct EchoPathState {
  EchoCanceller* canceller = nullptr;
  EchoRoom* room = nullptr;
};

// From explicit settings (tests), or from the environment.
void OpenEchoPath(EchoPathState* state, const EchoSettings& settings, const EchoPath* room);
void OpenEchoPathFromEnvironment(EchoPathState* state);
void CloseEchoPath(EchoPathState* state);

// Playout thread: the frame that starts to be heard at heardAtNs.
void EchoPlayed(EchoPathState* state, const int16_t* pcm, int count, int64_t heardAtNs);
// TX thread: the frame captured from capturedAtNs on: the room's echo
// added, then processed in place.
void EchoCaptured(EchoPathState* state, int16_t* pcm, int count, int64_t capturedAtNs);
// TX thread: count samples the capture device lost before the next frame.
void EchoCaptureLost(EchoPathState* state, int64_t count);

}  // namespace audiolink
