// The receive side's Opus decoder, with concealment that does not drag
// the audio after it down.
//
// Opus conceals a missing frame from the decoder's state, and that state
// then carries the fade into the next real frame: a steady voiced sound
// comes back 20 dB and more down for a frame or two after a single loss.
// Here the decoder conceals from a copy of its state (the library's state is
// position independent and may be copied), so the packets that follow are
// decoded from the state the last real frame left, as if nothing had been
// between, and their first few milliseconds are cross-faded from the
// concealment's own continuation so that the seam does not click.
//
// Lifecycle: Create, then Decode/Conceal per frame, Reset for a new stream,
// Destroy. Ownership and threads: one VoiceDecoder belongs to the playout
// thread (or a test); it holds no lock and allocates only in Create.
// Valid inputs: frame samples, a multiple of 2.5 ms at 48 kHz, at most
// kMaxVoiceFrame; any packet bytes (a packet the library refuses renders
// silence).
#pragma once

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>

namespace audiolink {

constexpr int kMaxVoiceFrame = 2880;  // 60 ms at 48 kHz
// The seam after a concealment is cross-faded over this many samples (5 ms).
constexpr int kVoiceMergeSamples = 240;

enum class DecoderPhase {
  kPlaying,     // the last frame was decoded from a packet
  kConcealing,  // frames are being made up from the copy
};

struct VoiceDecoder {
  OpusDecoder* state;      // what the last real frame left
  OpusDecoder* concealer;  // the copy concealment runs on
  size_t stateSize;
  DecoderPhase phase;
};

// Null when out of memory.
VoiceDecoder* CreateVoiceDecoder(int sampleRate);
void DestroyVoiceDecoder(VoiceDecoder* decoder);
// Forgets the stream; false when Opus refuses to reset (the decoder then
// goes on from where it was).
bool ResetVoiceDecoder(VoiceDecoder* decoder);
// Decodes a packet (fec: the data in it that rebuilds the one before it)
// into frame samples; false, with silence written, when the packet is
// refused.
bool DecodeVoice(VoiceDecoder* decoder, const uint8_t* data, size_t size, bool fec, int16_t* pcm,
                 int frame);
// Makes up a frame where a packet is missing.
bool ConcealVoice(VoiceDecoder* decoder, int16_t* pcm, int frame);

}  // namespace audiolink
