// Whether an Opus packet (RFC 6716) carries in-band FEC: data from which
// the decoder rebuilds the packet before it (opus_decode with decode_fec).
// Without it, such a decode only conceals.
//
// Pure: reads nothing outside [data, data + size), takes any bytes.
//
// FEC lives in the SILK layer's LBRR frames, so a CELT-only packet (TOC
// config 16..31) has none. In SILK-only and hybrid packets the first
// Opus frame's range-coded SILK header opens with the VAD flags (one per
// SILK frame) and the LBRR flag of each channel, all coded with
// probability one half, so they are the top bits of the frame's first byte:
// mid VAD flags, mid LBRR flag, then for stereo the side's. A frame of at
// most one byte is a DTX frame, with nothing in it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audiolink {

bool OpusPacketCarriesFec(const uint8_t* data, size_t size);

}  // namespace audiolink
