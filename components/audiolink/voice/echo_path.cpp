#include "voice/echo_path.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace audiolink {
namespace {

Feature SwitchFromEnvironment(const char* name, Feature fallback) {
  const char* text = std::getenv(name);
  switch (ParseSwitch(text)) {
    case SwitchVerdict::kOn:
      return Feature::kOn;
    case SwitchVerdict::kOff:
      return Feature::kOff;
    case SwitchVerdict::kInvalid:
      Log("%s '%s' is neither on nor off; it stays %s", name, text,
          fallback == Feature::kOn ? "on" : "off");
      return fallback;
    case SwitchVerdict::kUnset:
      break;
  }
  return fallback;
}

}  // namespace

SwitchVerdict ParseSwitch(const char* text) {
  if (text == nullptr || *text == '\0') return SwitchVerdict::kUnset;
  if (std::strcmp(text, "on") == 0) return SwitchVerdict::kOn;
  if (std::strcmp(text, "off") == 0) return SwitchVerdict::kOff;
  return SwitchVerdict::kInvalid;
}

void OpenEchoPath(EchoPathState* state, const EchoSettings& settings, const EchoPath* room) {
  CloseEchoPath(state);
  if (settings.echo == Feature::kOn || settings.noise == Feature::kOn ||
      settings.gain == Feature::kOn) {
    state->canceller = CreateEchoCanceller(settings);
  }
  if (room != nullptr) state->room = CreateEchoRoom(*room);
  // What was asked, and whether any of it is in effect: without a
  // canceller (none in this build, or it could not be made) none is.
  const bool asked = settings.echo == Feature::kOn || settings.noise == Feature::kOn ||
                     settings.gain == Feature::kOn;
  Log("voice processing: echo cancellation %s, noise suppression %s, gain control %s%s",
      settings.echo == Feature::kOn ? "on" : "off", settings.noise == Feature::kOn ? "on" : "off",
      settings.gain == Feature::kOn ? "on" : "off",
      asked && state->canceller == nullptr ? " asked; none of it in effect" : "");
}

void OpenEchoPathFromEnvironment(EchoPathState* state) {
  EchoSettings settings;
  settings.echo = SwitchFromEnvironment("AUDIOLINK_AEC", settings.echo);
  settings.noise = SwitchFromEnvironment("AUDIOLINK_NS", settings.noise);
  settings.gain = SwitchFromEnvironment("AUDIOLINK_AGC", settings.gain);
  const char* text = std::getenv("AUDIOLINK_ECHO_PATH");
  EchoPath path;
  const EchoPathVerdict verdict = ParseEchoPath(text, &path);
  if (verdict == EchoPathVerdict::kInvalid) {
    Log("AUDIOLINK_ECHO_PATH '%s' is not DELAY_MS,GAIN_DB[,TAIL_MS] within 0..1000, -100..20, "
        "0..200; no simulated room",
        text);
  } else if (verdict == EchoPathVerdict::kValid) {
    Log("simulated room: echo %.1f ms later, %.1f dB, tail %.1f ms", path.delayMs, path.gainDb,
        path.tailMs);
  }
  OpenEchoPath(state, settings, verdict == EchoPathVerdict::kValid ? &path : nullptr);
}

void CloseEchoPath(EchoPathState* state) {
  DestroyEchoCanceller(state->canceller);
  DestroyEchoRoom(state->room);
  state->canceller = nullptr;
  state->room = nullptr;
}

void EchoPlayed(EchoPathState* state, const int16_t* pcm, int count, int64_t heardAtNs) {
  RoomPlay(state->room, pcm, count, heardAtNs);
  EchoPushReference(state->canceller, pcm, count, heardAtNs);
}

void EchoCaptured(EchoPathState* state, int16_t* pcm, int count, int64_t capturedAtNs) {
  RoomHear(state->room, pcm, count, capturedAtNs);
  EchoProcessCapture(state->canceller, pcm, count, capturedAtNs);
}

void EchoCaptureLost(EchoPathState* state, int64_t count) {
  EchoCaptureLost(state->canceller, count);
}

}  // namespace audiolink
