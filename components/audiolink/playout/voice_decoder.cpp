#include "playout/voice_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace audiolink {

VoiceDecoder* CreateVoiceDecoder(int sampleRate) {
  auto* decoder = static_cast<VoiceDecoder*>(std::calloc(1, sizeof(VoiceDecoder)));
  if (decoder == nullptr) return nullptr;
  decoder->stateSize = static_cast<size_t>(opus_decoder_get_size(1));
  decoder->state = static_cast<OpusDecoder*>(std::malloc(decoder->stateSize));
  decoder->concealer = static_cast<OpusDecoder*>(std::malloc(decoder->stateSize));
  if (decoder->state == nullptr || decoder->concealer == nullptr ||
      opus_decoder_init(decoder->state, sampleRate, 1) != OPUS_OK) {
    DestroyVoiceDecoder(decoder);
    return nullptr;
  }
  decoder->phase = DecoderPhase::kPlaying;
  return decoder;
}

void DestroyVoiceDecoder(VoiceDecoder* decoder) {
  if (decoder == nullptr) return;
  std::free(decoder->state);
  std::free(decoder->concealer);
  std::free(decoder);
}

bool ResetVoiceDecoder(VoiceDecoder* decoder) {
  decoder->phase = DecoderPhase::kPlaying;
  return opus_decoder_ctl(decoder->state, OPUS_RESET_STATE) == OPUS_OK;
}

bool DecodeVoice(VoiceDecoder* decoder, const uint8_t* data, size_t size, bool fec, int16_t* pcm,
                 int frame) {
  const int got =
      opus_decode(decoder->state, data, static_cast<opus_int32>(size), pcm, frame, fec ? 1 : 0);
  if (got != frame) {
    std::fill(pcm, pcm + frame, int16_t{0});
    return false;
  }
  if (decoder->phase == DecoderPhase::kConcealing) {
    decoder->phase = DecoderPhase::kPlaying;
    // What the concealment would have gone on with, faded out under the
    // frame's start (a raised cosine).
    int16_t tail[kVoiceMergeSamples];
    const int merge = std::min(kVoiceMergeSamples, frame);
    if (opus_decode(decoder->concealer, nullptr, 0, tail, merge, 0) == merge) {
      const double pi = 3.14159265358979323846;
      for (int i = 0; i < merge; ++i) {
        const double in = 0.5 - 0.5 * std::cos(pi * (i + 0.5) / merge);
        pcm[i] = static_cast<int16_t>(std::lrint(in * pcm[i] + (1 - in) * tail[i]));
      }
    }
  }
  return true;
}

bool ConcealVoice(VoiceDecoder* decoder, int16_t* pcm, int frame) {
  if (decoder->phase == DecoderPhase::kPlaying) {
    std::memcpy(decoder->concealer, decoder->state, decoder->stateSize);
    decoder->phase = DecoderPhase::kConcealing;
  }
  if (opus_decode(decoder->concealer, nullptr, 0, pcm, frame, 0) != frame) {
    std::fill(pcm, pcm + frame, int16_t{0});
    return false;
  }
  return true;
}

}  // namespace audiolink
