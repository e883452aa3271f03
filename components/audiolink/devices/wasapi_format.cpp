#include "devices/wasapi_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audiolink {
namespace {

constexpr size_t kMaxIdLength = 255;
constexpr int kMaxChannels = 32;
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

bool IdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' ||
         c == '}' || c == '.' || c == '-' || c == '_' || c == '#' || c == '&';
}

bool ValidId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxIdLength && id.front() == '{' &&
         std::all_of(id.begin(), id.end(), IdCharacter);
}

int16_t Saturate(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

}  // namespace

WasapiName ParseWasapiName(const std::string& name) {
  WasapiName parsed;
  if (name == "wasapi" || name == "default") {
    parsed.target = WasapiTarget::kDefault;
    return parsed;
  }
  if (name.rfind("wasapi:", 0) != 0) return parsed;
  const std::string rest = name.substr(7);
  parsed.target = WasapiTarget::kBad;
  if (!rest.empty() && rest.size() <= 4 &&
      std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    parsed.target = WasapiTarget::kIndex;
    parsed.index = std::stoi(rest);
  } else if (ValidId(rest)) {
    parsed.target = WasapiTarget::kId;
    parsed.id = rest;
  }
  return parsed;
}

bool IsWasapiName(const std::string& name) {
  return ParseWasapiName(name).target != WasapiTarget::kNotOurs;
}

std::string WasapiIndexName(std::vector<std::string> ids, int32_t index) {
  std::sort(ids.begin(), ids.end());
  if (index < 0 || static_cast<size_t>(index) >= ids.size()) return std::string();
  const std::string& id = ids[static_cast<size_t>(index)];
  if (ValidId(id)) return "wasapi:" + id;
  return "wasapi:" + std::to_string(index);
}

int WasapiPick(std::vector<std::string> ids, const WasapiName& name) {
  std::sort(ids.begin(), ids.end());
  if (name.target == WasapiTarget::kIndex) {
    return name.index >= 0 && static_cast<size_t>(name.index) < ids.size() ? name.index : -1;
  }
  if (name.target != WasapiTarget::kId) return -1;
  const auto found = std::find(ids.begin(), ids.end(), name.id);
  return found != ids.end() ? static_cast<int>(found - ids.begin()) : -1;
}

bool ReadMix(const MixFields& fields, MixFormat* mix, std::string* refusal) {
  uint16_t tag = fields.tag;
  if (tag == kTagExtensible) {
    if (fields.subtype != kTagPcm && fields.subtype != kTagFloat) {
      *refusal = "an extensible format of subtype " + std::to_string(fields.subtype);
      return false;
    }
    tag = static_cast<uint16_t>(fields.subtype);
  }
  if (fields.channels == 0 || fields.channels > kMaxChannels) {
    *refusal = std::to_string(fields.channels) + " channels";
    return false;
  }
  if (fields.rate == 0 || fields.rate > 384000) {
    *refusal = "a rate of " + std::to_string(fields.rate) + " Hz";
    return false;
  }
  MixFormat read;
  if (tag == kTagFloat && fields.bitsPerSample == 32) {
    read.kind = SampleKind::kFloat32;
  } else if (tag == kTagPcm && fields.bitsPerSample == 16) {
    read.kind = SampleKind::kInt16;
  } else if (tag == kTagPcm && fields.bitsPerSample == 32 &&
             (fields.validBits == 0 || fields.validBits == 24 || fields.validBits == 32)) {
    read.kind = SampleKind::kInt32;
  } else {
    *refusal = std::string(tag == kTagFloat ? "float"
                           : tag == kTagPcm ? "integer"
                                            : "tag ") +
               (tag == kTagFloat || tag == kTagPcm ? "" : std::to_string(tag)) + " samples of " +
               std::to_string(fields.bitsPerSample) + " bits";
    return false;
  }
  read.rate = static_cast<int>(fields.rate);
  read.channels = fields.channels;
  read.frameBytes = fields.channels * fields.bitsPerSample / 8;
  if (fields.blockAlign != read.frameBytes) {
    *refusal = "a block of " + std::to_string(fields.blockAlign) + " bytes for " +
               std::to_string(read.frameBytes) + " bytes of samples";
    return false;
  }
  *mix = read;
  return true;
}

void MixToMono(const uint8_t* data, int frames, const MixFormat& mix, int16_t* mono) {
  for (int frame = 0; frame < frames; ++frame) {
    const uint8_t* at = data + static_cast<size_t>(frame) * static_cast<size_t>(mix.frameBytes);
    if (mix.kind == SampleKind::kFloat32) {
      double sum = 0;
      for (int channel = 0; channel < mix.channels; ++channel) {
        float sample = 0;
        std::memcpy(&sample, at + channel * 4, 4);
        if (std::isfinite(sample)) sum += sample;
      }
      mono[frame] = Saturate(static_cast<int64_t>(sum / mix.channels * 32768.0));
      continue;
    }
    int64_t sum = 0;
    for (int channel = 0; channel < mix.channels; ++channel) {
      if (mix.kind == SampleKind::kInt16) {
        int16_t sample = 0;
        std::memcpy(&sample, at + channel * 2, 2);
        sum += sample;
      } else {
        int32_t sample = 0;
        std::memcpy(&sample, at + channel * 4, 4);
        sum += sample / 65536;
      }
    }
    mono[frame] = Saturate(sum / mix.channels);
  }
}

void MonoToMix(const int16_t* mono, int frames, const MixFormat& mix, uint8_t* data) {
  for (int frame = 0; frame < frames; ++frame) {
    uint8_t* at = data + static_cast<size_t>(frame) * static_cast<size_t>(mix.frameBytes);
    for (int channel = 0; channel < mix.channels; ++channel) {
      if (mix.kind == SampleKind::kFloat32) {
        const float sample = static_cast<float>(mono[frame]) / 32768.0f;
        std::memcpy(at + channel * 4, &sample, 4);
      } else if (mix.kind == SampleKind::kInt16) {
        std::memcpy(at + channel * 2, &mono[frame], 2);
      } else {
        const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(mono[frame]) << 16);
        std::memcpy(at + channel * 4, &sample, 4);
      }
    }
  }
}

}  // namespace audiolink
