#include "control/commands.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

struct CommandWord {
  const char* text;
  size_t length;
  Command command;
};

#define COMMAND_WORD(text, command) \
  { text, sizeof text - 1, Command::command }

// In the order of the command table. No two are alike, so a word matches
// at most one of them, whatever the order of comparing.
constexpr CommandWord kCommandWords[] = {
    COMMAND_WORD("pause", Pause),
    COMMAND_WORD("resume", Resume),
    COMMAND_WORD("StartRX", StartRX),
    COMMAND_WORD("StopRX", StopRX),
    COMMAND_WORD("StartTX", StartTX),
    COMMAND_WORD("StopTX", StopTX),
    COMMAND_WORD("SetSpeakerVolume", SetSpeakerVolume),
    COMMAND_WORD("SetMicrophoneVolume", SetMicrophoneVolume),
    COMMAND_WORD("close", Close),
    COMMAND_WORD("stop", Stop),
    COMMAND_WORD("GetSpeakerVolume", GetSpeakerVolume),
    COMMAND_WORD("GetMicrophoneVolume", GetMicrophoneVolume),
};

#undef COMMAND_WORD

constexpr size_t kMinLength = 4;
constexpr size_t kMaxLength = 31;

// A word can only be the command word of its slot in this table: the slot
// comes from the length and two of the word's bytes, and no two command
// words share one (checked below), so a word is compared at most once.
constexpr size_t kSlots = 32;

constexpr size_t SlotOf(size_t length, unsigned char first, unsigned char nextToLast) {
  return (length + first + nextToLast) % kSlots;
}

struct Slot {
  const char* text = nullptr;
  size_t length = 0;  // 0: no command word here
  Command command = Command::None;
};

constexpr std::array<Slot, kSlots> kSlotTable = [] {
  std::array<Slot, kSlots> slots{};
  for (const CommandWord& word : kCommandWords) {
    Slot& slot = slots[SlotOf(word.length, static_cast<unsigned char>(word.text[0]),
                              static_cast<unsigned char>(word.text[word.length - 2]))];
    slot = Slot{word.text, word.length, word.command};
  }
  return slots;
}();

static_assert(
    [] {
      size_t filled = 0;
      for (const Slot& slot : kSlotTable) filled += slot.length != 0;
      for (const CommandWord& word : kCommandWords) {
        if (word.length < kMinLength || word.length > kMaxLength) return false;
      }
      return filled == std::size(kCommandWords);
    }(),
    "every command word needs a slot of its own, and a length the matcher takes");

inline uint32_t Load4(const void* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline uint64_t Load8(const void* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Equal bytes, for length >= kMinLength: whole loads that may overlap, in
// place of a byte loop or a library call.
inline bool SameBytes(const unsigned char* word, const char* text, size_t length) {
  if (length < 8) {
    return Load4(word) == Load4(text) && Load4(word + length - 4) == Load4(text + length - 4);
  }
  for (size_t at = 0; at + 8 < length; at += 8) {
    if (Load8(word + at) != Load8(text + at)) return false;
  }
  return Load8(word + length - 8) == Load8(text + length - 8);
}

}  // namespace

Command MatchCommand(const unsigned char* bytes, size_t length) {
  if (length < kMinLength || length > kMaxLength) return Command::None;
  const Slot& slot = kSlotTable[SlotOf(length, bytes[0], bytes[length - 2])];
  if (slot.length != length || !SameBytes(bytes, slot.text, length)) return Command::None;
  return slot.command;
}
