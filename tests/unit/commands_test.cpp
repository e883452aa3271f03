// Command words are matched whole, byte for byte: each command word names its
// command, and no word that differs from all of them by a byte, a case, a
// missing or an extra byte names any.
#include "control/commands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Named {
  const char* word;
  Command command;
};

const Named kCommandWords[] = {
    {"pause", Command::Pause},
    {"resume", Command::Resume},
    {"StartRX", Command::StartRX},
    {"StopRX", Command::StopRX},
    {"StartTX", Command::StartTX},
    {"StopTX", Command::StopTX},
    {"SetSpeakerVolume", Command::SetSpeakerVolume},
    {"SetMicrophoneVolume", Command::SetMicrophoneVolume},
    {"close", Command::Close},
    {"stop", Command::Stop},
    {"GetSpeakerVolume", Command::GetSpeakerVolume},
    {"GetMicrophoneVolume", Command::GetMicrophoneVolume},
};

Command Match(const std::string& word) {
  return MatchCommand(reinterpret_cast<const unsigned char*>(word.data()), word.size());
}

// What the word names, by plain comparison with each command word.
Command Spelled(const std::string& word) {
  for (const Named& named : kCommandWords) {
    if (word == named.word) return named.command;
  }
  return Command::None;
}

TEST(MatchCommand, EachCommandWordNamesItsCommand) {
  for (const Named& named : kCommandWords)
    EXPECT_EQ(Match(named.word), named.command) << named.word;
}

// Every word one edit away from a command word (each byte replaced by every
// other byte value, each byte left out, one byte added at either end) names
// nothing, unless it is another command word ("StartRX" and "StartTX").
TEST(MatchCommand, WordsOneEditAwayNameOnlyWhatTheySpell) {
  for (const Named& named : kCommandWords) {
    const std::string word = named.word;
    for (size_t at = 0; at < word.size(); ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string changed = word;
        if (static_cast<unsigned char>(changed[at]) == value) continue;
        changed[at] = static_cast<char>(value);
        EXPECT_EQ(Match(changed), Spelled(changed))
            << word << " with byte " << at << " = " << value;
      }
      EXPECT_EQ(Match(word.substr(0, at) + word.substr(at + 1)), Command::None)
          << word << " without byte " << at;
    }
    for (int value = 0; value < 256; ++value) {
      const std::string byte(1, static_cast<char>(value));
      EXPECT_EQ(Match(word + byte), Command::None) << word << " + " << value;
      EXPECT_EQ(Match(byte + word), Command::None) << value << " + " << word;
    }
  }
}

TEST(MatchCommand, OtherWordsNameNothing) {
  for (const char* word : {"", "s", "st", "sto", "STOP", "Stop", "startrx", "pause2",
                           "GetSpeakerVolumeGetSpeakerVolume", "stopstop"}) {
    EXPECT_EQ(Match(word), Command::None) << word;
  }
  EXPECT_EQ(Match(std::string(1023, 'x')), Command::None);
}

}  // namespace
