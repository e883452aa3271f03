// libFuzzer target: any bytes through the RTCP parser, as every control
// datagram will meet it. The first four bytes are our SSRC, the rest the
// datagram. What a valid compound gave is built anew and must parse back
// the same; the round trip of its block must never misbehave.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/rtcp.h"
#include "net/rtcp_report.h"

namespace {

using audiolink::RtcpFound;

bool SameBlock(const audiolink::ReportBlock& a, const audiolink::ReportBlock& b) {
  return a.ssrc == b.ssrc && a.fractionLost == b.fractionLost &&
         a.cumulativeLost == b.cumulativeLost && a.extendedMax == b.extendedMax &&
         a.jitter == b.jitter && a.lsr == b.lsr && a.dlsr == b.dlsr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t ours =
      uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  const audiolink::RtcpParsed parsed = audiolink::ParseRtcp(data + 4, size - 4, ours);
  if (parsed.verdict != audiolink::RtcpVerdict::kValid) return 0;
  const RtcpFound& found = parsed.found;
  if (!audiolink::LooksLikeRtcp(data + 4, size - 4)) __builtin_trap();
  if (found.byeCount > audiolink::kMaxByeSources || found.byeDropped < 0) __builtin_trap();
  if (found.haveBlock && found.block.ssrc != ours) __builtin_trap();

  // Rebuilt from what was found, it parses back the same.
  audiolink::RtcpOutgoing what;
  what.ssrc = found.ssrc;
  what.sent = found.haveSenderInfo;
  what.sender = found.sender;
  what.haveBlock = found.haveBlock;
  what.block = found.block;
  what.cname =
      found.cnameSize > 0 ? std::string_view(found.cname, found.cnameSize) : std::string_view("x");
  what.bye = found.byeFromSender;
  uint8_t out[audiolink::kMaxRtcpBuilt];
  const size_t built = audiolink::BuildRtcp(what, out, sizeof out);
  if (built == 0) __builtin_trap();
  const audiolink::RtcpParsed again = audiolink::ParseRtcp(out, built, ours);
  if (again.verdict != audiolink::RtcpVerdict::kValid) __builtin_trap();
  const RtcpFound& back = again.found;
  if (back.ssrc != found.ssrc || back.haveSenderInfo != found.haveSenderInfo ||
      back.haveBlock != found.haveBlock || back.byeFromSender != found.byeFromSender) {
    __builtin_trap();
  }
  if (found.haveSenderInfo &&
      (back.sender.ntp != found.sender.ntp ||
       back.sender.rtpTimestamp != found.sender.rtpTimestamp ||
       back.sender.packets != found.sender.packets || back.sender.octets != found.sender.octets)) {
    __builtin_trap();
  }
  if (found.haveBlock && !SameBlock(back.block, found.block)) __builtin_trap();
  if (std::string_view(back.cname, back.cnameSize) != what.cname) __builtin_trap();

  // The sender's round trip from the block, whatever its values, with an
  // arrival time from the input.
  if (found.haveBlock) {
    audiolink::SentSrs sent;
    audiolink::NoteSrSent(&sent, uint64_t{found.block.lsr} << 16);
    const audiolink::Rtt rtt = audiolink::RoundTrip(sent, found.sender.rtpTimestamp, found.block);
    if (rtt.verdict == audiolink::RttVerdict::kMeasured && rtt.units > audiolink::kMaxRttUnits) {
      __builtin_trap();
    }
  }
  return 0;
}
