// The SDP file (AUDIOLINK_SDP=PATH) that tells a peer how to receive the
// link's stream with nothing else: where it is sent (c= and m= are the
// address and port TX sends to, which a receiver such as ffmpeg listens
// on), Opus as payload type 111, the frame length, and with the key the
// RTP/SAVP profile and its a=crypto line.
//
// FormatSdp is pure. WriteSdpFile is called from the caller's thread at
// StartTX and StartRX: it writes a fresh private file beside path and
// renames it over path (platform/file_replace.h), so it never blocks on a
// FIFO or writes through a link, and a reader sees the old file or the new
// one whole.
#pragma once

#include <cstdint>
#include <string>

#include "net/target.h"
#include "platform/file_replace.h"

namespace audiolink {

struct SdpStream {
  Address destination{};  // where TX sends
  int frameMs = 20;       // what TX is configured with
  uint32_t ssrc = 0;
  std::string keyText;  // the key's base64 text; empty in the clear
};

std::string FormatSdp(const SdpStream& stream);

// Not ok when the file cannot be written: the step and the system's error.
ReplaceResult WriteSdpFile(const char* path, const std::string& text);

}  // namespace audiolink
