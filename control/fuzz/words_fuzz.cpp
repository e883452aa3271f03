// libFuzzer target: any bytes as linkctl's standard input, through the
// command loop as the program runs it (the reader, the command table, the
// loop), arriving in pieces whose sizes the input's first byte picks. A
// byte-at-a-time model of the input's rules says what the component must
// have been told and what must have been answered; any difference traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/command_loop.h"
#include "control/input_reader.h"
#include "link/link_ptr.h"
#include "platform/console.h"

namespace {

// The component's operations as the loop made them: one entry per call,
// the operation and its arguments.
using Trace = std::vector<std::string>;

struct Run {
  const uint8_t* input = nullptr;
  size_t size = 0;
  size_t offset = 0;
  uint32_t pieces = 0;  // the state of the piece sizes' generator
  std::string output;
  Trace calls;
};
Run* run = nullptr;

std::string Call(const char* operation, int32_t a = 0, int32_t b = 0, int arguments = 0) {
  std::string text = operation;
  if (arguments > 0) text += " " + std::to_string(a);
  if (arguments > 1) text += " " + std::to_string(b);
  return text;
}

class RecordingLink final : public IAudioLink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Open() override { return Record(Call("Open")); }
  HRESULT STDMETHODCALLTYPE Close() override { return Record(Call("Close")); }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE SetOptionsA(int32_t, int32_t, int32_t, int32_t) override {
    return Record(Call("SetOptionsA"));
  }
  HRESULT STDMETHODCALLTYPE SetOptionsB(int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t) override {
    return Record(Call("SetOptionsB"));
  }
  HRESULT STDMETHODCALLTYPE SetTarget(BSTR, int32_t) override { return Record(Call("SetTarget")); }
  HRESULT STDMETHODCALLTYPE SetNumber(int32_t) override { return Record(Call("SetNumber")); }
  HRESULT STDMETHODCALLTYPE Reserved14() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved15() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved16() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved17() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE Reserved18() override { return Record(Call("Reserved")); }
  HRESULT STDMETHODCALLTYPE StartTX(int32_t device) override {
    return Record(Call("StartTX", device, 0, 1));
  }
  HRESULT STDMETHODCALLTYPE StopTX() override { return Record(Call("StopTX")); }
  HRESULT STDMETHODCALLTYPE StartRX(int32_t device) override {
    return Record(Call("StartRX", device, 0, 1));
  }
  HRESULT STDMETHODCALLTYPE StopRX() override { return Record(Call("StopRX")); }
  HRESULT STDMETHODCALLTYPE SetSpeakerVolume(int32_t device, int32_t volume) override {
    return Record(Call("SetSpeakerVolume", device, volume, 2));
  }
  HRESULT STDMETHODCALLTYPE SetMicrophoneVolume(int32_t device, int32_t volume) override {
    return Record(Call("SetMicrophoneVolume", device, volume, 2));
  }

 private:
  static HRESULT Record(std::string call) {
    run->calls.push_back(std::move(call));
    return S_OK;
  }
};

// The input's rules one byte at a time, on the whole input at once.
struct Model {
  std::string in;
  size_t at = 0;
  int32_t speaker = 50;
  int32_t microphone = 50;
  std::string output;
  Trace calls;

  static bool Space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
  void SkipSpace() {
    while (at < in.size() && Space(static_cast<unsigned char>(in[at]))) ++at;
  }
  // False at the end of the input.
  bool Word(std::string* word) {
    SkipSpace();
    if (at == in.size()) return false;
    const size_t start = at;
    while (at < in.size() && !Space(static_cast<unsigned char>(in[at]))) ++at;
    *word = in.substr(start, at - start);
    return true;
  }
  void Integer(int32_t* value) {
    SkipSpace();
    if (at == in.size()) return;
    bool negative = false;
    if (in[at] == '+' || in[at] == '-') negative = in[at++] == '-';
    if (at == in.size() || in[at] < '0' || in[at] > '9') return;
    uint32_t magnitude = 0;
    while (at < in.size() && in[at] >= '0' && in[at] <= '9') {
      magnitude = magnitude * 10u + static_cast<uint32_t>(in[at++] - '0');
    }
    *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  }
  void Answer(int32_t value) { output += std::to_string(value) + "\r"; }

  void Interpret() {
    // 0x1A ends the input where it stands.
    const size_t end = in.find('\x1A');
    if (end != std::string::npos) in.resize(end);
    std::string word;
    while (Word(&word)) {
      if (word.size() > static_cast<size_t>(kMaxWordLength)) continue;
      if (word == "pause") {
        calls.push_back(Call("StopRX"));
        calls.push_back(Call("StopTX"));
      } else if (word == "resume") {
        calls.push_back(Call("StartRX", -1, 0, 1));
        calls.push_back(Call("StartTX", -1, 0, 1));
      } else if (word == "StartRX" || word == "StartTX") {
        calls.push_back(Call(word.c_str(), -1, 0, 1));
      } else if (word == "StopRX" || word == "StopTX") {
        calls.push_back(Call(word.c_str()));
      } else if (word == "SetSpeakerVolume") {
        Integer(&speaker);
        calls.push_back(Call("SetSpeakerVolume", -1, speaker, 2));
      } else if (word == "SetMicrophoneVolume") {
        Integer(&microphone);
        calls.push_back(Call("SetMicrophoneVolume", -1, microphone, 2));
      } else if (word == "GetSpeakerVolume") {
        Answer(speaker);
      } else if (word == "GetMicrophoneVolume") {
        Answer(microphone);
      } else if (word == "close" || word == "stop") {
        return;
      }
    }
  }
};

}  // namespace

// The console, from the run's input in pieces of 1 to 64 bytes (a pipe
// delivers what the writer wrote, however it was split).
int ReadStandardInput(void* buffer, int capacity) {
  if (run->offset == run->size) return 0;
  run->pieces = run->pieces * 1103515245u + 12345u;
  size_t piece = 1 + (run->pieces >> 16) % 64;
  piece = std::min({piece, run->size - run->offset, static_cast<size_t>(capacity)});
  std::memcpy(buffer, run->input + run->offset, piece);
  run->offset += piece;
  return static_cast<int>(piece);
}

void WriteStandardOutput(const void* bytes, int count) {
  run->output.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Run current;
  current.pieces = data[0];
  current.input = data + 1;
  current.size = size - 1;
  run = &current;
  Volumes volumes = {50, 50};

  static RecordingLink component;
  LinkPtr link;
  *link.Receive() = static_cast<IAudioLink*>(&component);
  RunCommandLoop(link, volumes);
  link.Release();

  Model model;
  model.in.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  model.Interpret();
  if (current.output != model.output || current.calls != model.calls ||
      volumes.speaker != model.speaker || volumes.microphone != model.microphone) {
    __builtin_trap();
  }
  run = nullptr;
  return 0;
}
