// The parts of the WASAPI devices (devices/windows/wasapi_device.cpp) that
// need no Windows, kept apart so that the Linux build tests them: what a
// device name stands for, and the conversion between an endpoint's mix
// format and the link's 48 kHz mono 16-bit.
//
// Names: "wasapi" or "default" the default communications endpoint of the
// direction; "wasapi:N" (N decimal) the N-th active endpoint in the order of
// their endpoint ids; "wasapi:{ID}" the endpoint whose id is {ID} (what an
// index names, so that a device lost and reopened is the same one).
//
// Threads: none of these keep state; any thread. Valid inputs: a mix
// format as the endpoint describes it (it is checked here, nothing is
// trusted); sample buffers of frames * channels samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audiolink {

enum class WasapiTarget {
  kNotOurs,  // not a WASAPI name: someone else's, or refused
  kBad,      // "wasapi:" with something no endpoint could be
  kDefault,  // the default communications endpoint
  kIndex,    // the index-th active endpoint
  kId,       // the endpoint with this id
};

struct WasapiName {
  WasapiTarget target = WasapiTarget::kNotOurs;
  int index = -1;
  std::string id;
};

WasapiName ParseWasapiName(const std::string& name);
bool IsWasapiName(const std::string& name);
// The name index n >= 0 stands for, given the active endpoints' ids in
// any order: "wasapi:ID" of the n-th in sorted order; empty when there is
// none. An id with characters ParseWasapiName would refuse is named by its
// place ("wasapi:N") instead.
std::string WasapiIndexName(std::vector<std::string> ids, int32_t index);
// The endpoint a parsed name picks among the active ids (sorted inside):
// its place in the sorted list, or -1. kDefault is not picked here.
int WasapiPick(std::vector<std::string> ids, const WasapiName& name);

// How samples are held in the endpoint's buffer.
// (24 valid bits in a 32-bit container are the top 24: read as 32-bit.)
enum class SampleKind { kInt16, kInt32, kFloat32 };

struct MixFormat {
  int rate = 0;
  int channels = 0;
  SampleKind kind = SampleKind::kInt16;
  int frameBytes = 0;  // channels * the container's bytes
};

// An endpoint's format as its header gives it. subtype is the extensible
// format's subtype when tag says extensible: 1 PCM, 3 IEEE float (the
// first field of the GUID; the rest is checked by the caller).
struct MixFields {
  uint16_t tag = 0;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;  // the container's
  uint16_t validBits = 0;      // extensible only; 0 otherwise
  uint32_t subtype = 0;        // extensible only
};

// False, with why in *refusal, when the format is one we do not convert
// (a sample type other than 16/24-in-32/32-bit integers and 32-bit float,
// more than 32 channels, a block that does not fit the samples).
bool ReadMix(const MixFields& fields, MixFormat* mix, std::string* refusal);

// frames of the endpoint's samples to mono int16: the channels' mean,
// rounded toward zero and saturated.
void MixToMono(const uint8_t* data, int frames, const MixFormat& mix, int16_t* mono);
// frames of mono int16 to the endpoint's samples, the same in every channel.
void MonoToMix(const int16_t* mono, int frames, const MixFormat& mix, uint8_t* data);

}  // namespace audiolink
