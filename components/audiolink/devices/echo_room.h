// A simulated room, for testing echo on machines without a sound card:
// AUDIOLINK_ECHO_PATH=DELAY_MS,GAIN_DB[,TAIL_MS] adds what the component
// plays, DELAY_MS later and GAIN_DB weaker, into what its capture delivers,
// as a speaker heard by the microphone beside it. With TAIL_MS, a few
// reflections, each weaker than the one before, follow over that time (a
// short decaying impulse response).
//
// Lifecycle: CreateEchoRoom on the caller's thread at Open, DestroyEchoRoom at
// Close once no audio thread runs; the caller owns it. The playout thread
// calls RoomPlay with each frame it plays and when it will be heard; the TX
// thread calls RoomHear with each frame it captured and when. Both take a
// short lock on the room's ring (1.3 s of sound, stamped by sample time);
// sound the ring no longer holds, or never got (playback stopped or late),
// is heard as silence.
#pragma once

#include <cstdint>

namespace audiolink {

struct EchoPath {
  double delayMs = 0;  // 0..1000
  double gainDb = 0;   // -100..+20
  double tailMs = 0;   // 0..200; 0: the direct path only
};

enum class EchoPathVerdict { kUnset, kValid, kInvalid };

// Strict: two or three plain decimal numbers (an optional sign, digits, an
// optional fraction) separated by commas, nothing else, each in its range.
// Null or empty is kUnset. Pure.
EchoPathVerdict ParseEchoPath(const char* text, EchoPath* out);

struct EchoRoom;

// Null when out of memory.
EchoRoom* CreateEchoRoom(const EchoPath& path);
void DestroyEchoRoom(EchoRoom* room);

// Playout thread: count samples that start to be heard at heardAtNs.
void RoomPlay(EchoRoom* room, const int16_t* pcm, int count, int64_t heardAtNs);
// TX thread: adds the room's echo to count samples captured from
// capturedAtNs on (saturating).
void RoomHear(EchoRoom* room, int16_t* pcm, int count, int64_t capturedAtNs);

}  // namespace audiolink
