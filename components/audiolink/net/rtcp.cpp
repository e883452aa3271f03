#include "net/rtcp.h"

#include <algorithm>

namespace audiolink {
namespace {

constexpr size_t kHeader = 4;
constexpr size_t kSenderInfoSize = 20;
constexpr size_t kBlockSize = 24;

uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void Write32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The common header: version 2, no padding, the count, the type, the length
// in 32-bit words minus one.
void WriteHeader(uint8_t* p, int count, uint8_t type, size_t bytes) {
  p[0] = static_cast<uint8_t>(0x80 | count);
  p[1] = type;
  const size_t words = bytes / 4 - 1;
  p[2] = static_cast<uint8_t>(words >> 8);
  p[3] = static_cast<uint8_t>(words);
}

void WriteBlock(uint8_t* p, const ReportBlock& block) {
  Write32(p, block.ssrc);
  const int32_t lost = std::clamp(block.cumulativeLost, kMinCumulativeLost, kMaxCumulativeLost);
  Write32(p + 4, uint32_t{block.fractionLost} << 24 | (static_cast<uint32_t>(lost) & 0xFFFFFF));
  Write32(p + 8, block.extendedMax);
  Write32(p + 12, block.jitter);
  Write32(p + 16, block.lsr);
  Write32(p + 20, block.dlsr);
}

ReportBlock ReadBlock(const uint8_t* p) {
  ReportBlock block;
  block.ssrc = Read32(p);
  block.fractionLost = p[4];
  // 24 bits, sign extended.
  const uint32_t lost = Read32(p + 4) & 0xFFFFFF;
  block.cumulativeLost =
      (lost & 0x800000) != 0 ? static_cast<int32_t>(lost) - 0x1000000 : static_cast<int32_t>(lost);
  block.extendedMax = Read32(p + 8);
  block.jitter = Read32(p + 12);
  block.lsr = Read32(p + 16);
  block.dlsr = Read32(p + 20);
  return block;
}

// One packet of the compound: its header, and its body without padding.
struct Packet {
  int count;
  uint8_t type;
  const uint8_t* body;  // after the header
  size_t bodySize;
};

// SR and RR: the sender's SSRC, sender info with an SR, then the blocks.
RtcpVerdict ReadReport(const Packet& packet, bool first, uint32_t ourSsrc, RtcpFound* found) {
  const bool sr = packet.type == kRtcpSr;
  const size_t fixed = 4 + (sr ? kSenderInfoSize : 0);
  // Anything past the blocks is a profile's extension, skipped.
  if (packet.bodySize < fixed + kBlockSize * static_cast<size_t>(packet.count)) {
    return RtcpVerdict::kBadLength;
  }
  const uint32_t ssrc = Read32(packet.body);
  if (first) {
    found->ssrc = ssrc;
    if (sr) {
      found->haveSenderInfo = true;
      found->sender.ntp = uint64_t{Read32(packet.body + 4)} << 32 | Read32(packet.body + 8);
      found->sender.rtpTimestamp = Read32(packet.body + 12);
      found->sender.packets = Read32(packet.body + 16);
      found->sender.octets = Read32(packet.body + 20);
    }
  } else if (ssrc != found->ssrc) {
    ++found->skipped;
    return RtcpVerdict::kValid;
  }
  for (int i = 0; i < packet.count; ++i) {
    const uint8_t* p = packet.body + fixed + kBlockSize * static_cast<size_t>(i);
    ++found->blocks;
    if (!found->haveBlock && Read32(p) == ourSsrc) {
      found->haveBlock = true;
      found->block = ReadBlock(p);
    }
  }
  return RtcpVerdict::kValid;
}

// SDES: count chunks, each an SSRC, items (type, length, text) up to a
// null item, then zeros up to the next 32-bit boundary.
RtcpVerdict ReadSdes(const Packet& packet, RtcpFound* found) {
  const uint8_t* p = packet.body;
  const size_t size = packet.bodySize;
  size_t at = 0;
  for (int chunk = 0; chunk < packet.count; ++chunk) {
    if (size - at < 8) return RtcpVerdict::kBadSdes;  // an SSRC and one word of items
    const uint32_t ssrc = Read32(p + at);
    at += 4;
    for (;;) {
      if (at >= size) return RtcpVerdict::kBadSdes;
      const uint8_t type = p[at];
      if (type == 0) break;
      if (size - at < 2 || size - at - 2 < p[at + 1]) return RtcpVerdict::kBadSdes;
      const uint8_t length = p[at + 1];
      if (type == kSdesCname && ssrc == found->ssrc && !found->haveCname) {
        found->haveCname = true;
        found->cnameSize = length;
        std::copy(p + at + 2, p + at + 2 + length, found->cname);
      }
      at += 2 + size_t{length};
    }
    // The null item and the padding to the boundary (the body starts on
    // one): at least one octet, all zero.
    const size_t end = (at / 4 + 1) * 4;
    if (end > size) return RtcpVerdict::kBadSdes;
    for (; at < end; ++at) {
      if (p[at] != 0) return RtcpVerdict::kBadSdes;
    }
  }
  return at == size ? RtcpVerdict::kValid : RtcpVerdict::kBadSdes;
}

// BYE: count SSRCs, then an optional reason (length, text) that must fit.
RtcpVerdict ReadBye(const Packet& packet, RtcpFound* found) {
  const size_t sources = static_cast<size_t>(packet.count);
  if (packet.bodySize < 4 * sources) return RtcpVerdict::kBadLength;
  if (packet.bodySize > 4 * sources) {
    const size_t reason = packet.body[4 * sources];
    if (4 * sources + 1 + reason > packet.bodySize) return RtcpVerdict::kBadLength;
  }
  for (size_t i = 0; i < sources; ++i) {
    const uint32_t ssrc = Read32(packet.body + 4 * i);
    if (ssrc == found->ssrc) found->byeFromSender = true;
    if (found->byeCount < kMaxByeSources) {
      found->bye[found->byeCount++] = ssrc;
    } else {
      ++found->byeDropped;
    }
  }
  return RtcpVerdict::kValid;
}

RtcpVerdict ReadPacket(const Packet& packet, bool first, uint32_t ourSsrc, RtcpFound* found) {
  switch (packet.type) {
    case kRtcpSr:
    case kRtcpRr:
      return ReadReport(packet, first, ourSsrc, found);
    case kRtcpSdes:
      return ReadSdes(packet, found);
    case kRtcpBye:
      return ReadBye(packet, found);
    default:
      ++found->skipped;
      return RtcpVerdict::kValid;
  }
}

}  // namespace

size_t BuildRtcp(const RtcpOutgoing& what, uint8_t* out, size_t capacity) {
  if (what.cname.empty() || what.cname.size() > kMaxCname) return 0;
  const size_t report = 8 + (what.sent ? kSenderInfoSize : 0) + (what.haveBlock ? kBlockSize : 0);
  // SSRC, CNAME item, then one to four null octets up to the boundary.
  const size_t items = 2 + what.cname.size();
  const size_t sdes = kHeader + 4 + (items / 4 + 1) * 4;
  const size_t bye = what.bye ? 8 : 0;
  const size_t total = report + sdes + bye;
  if (out == nullptr || capacity < total) return 0;
  std::fill(out, out + total, uint8_t{0});

  uint8_t* p = out;
  WriteHeader(p, what.haveBlock ? 1 : 0, what.sent ? kRtcpSr : kRtcpRr, report);
  Write32(p + 4, what.ssrc);
  size_t at = 8;
  if (what.sent) {
    Write32(p + at, static_cast<uint32_t>(what.sender.ntp >> 32));
    Write32(p + at + 4, static_cast<uint32_t>(what.sender.ntp));
    Write32(p + at + 8, what.sender.rtpTimestamp);
    Write32(p + at + 12, what.sender.packets);
    Write32(p + at + 16, what.sender.octets);
    at += kSenderInfoSize;
  }
  if (what.haveBlock) WriteBlock(p + at, what.block);

  p = out + report;
  WriteHeader(p, 1, kRtcpSdes, sdes);
  Write32(p + 4, what.ssrc);
  p[8] = kSdesCname;
  p[9] = static_cast<uint8_t>(what.cname.size());
  std::copy(what.cname.begin(), what.cname.end(), p + 10);

  if (what.bye) {
    p = out + report + sdes;
    WriteHeader(p, 1, kRtcpBye, bye);
    Write32(p + 4, what.ssrc);
  }
  return total;
}

RtcpParsed ParseRtcp(const uint8_t* data, size_t size, uint32_t ourSsrc) {
  RtcpParsed parsed{RtcpVerdict::kValid, RtcpFound{}};
  RtcpFound& found = parsed.found;
  auto refuse = [&parsed](RtcpVerdict verdict) {
    parsed.verdict = verdict;
    parsed.found = RtcpFound{};
    return parsed;
  };
  if (data == nullptr || size < kHeader) return refuse(RtcpVerdict::kTruncated);
  if (size > kMaxDatagram) return refuse(RtcpVerdict::kOversized);
  size_t at = 0;
  // Each turn moves on by at least a header: at most size / 4 turns.
  while (at < size) {
    const uint8_t* p = data + at;
    if (size - at < kHeader) return refuse(RtcpVerdict::kTruncated);
    if ((p[0] >> 6) != 2) return refuse(RtcpVerdict::kBadVersion);
    const bool padded = (p[0] & 0x20) != 0;
    const uint8_t type = p[1];
    if (type < 192 || type > 223) return refuse(RtcpVerdict::kBadType);
    const bool first = at == 0;
    if (first && (padded || (type != kRtcpSr && type != kRtcpRr))) {
      return refuse(RtcpVerdict::kNotReportFirst);
    }
    const size_t bytes = (size_t{Read16(p + 2)} + 1) * 4;
    if (bytes > size - at) return refuse(RtcpVerdict::kTruncated);
    const bool last = bytes == size - at;
    size_t body = bytes - kHeader;
    if (padded) {
      const size_t count = p[bytes - 1];
      if (!last || count == 0 || count % 4 != 0 || count > body) {
        return refuse(RtcpVerdict::kBadPadding);
      }
      body -= count;
    }
    const Packet packet{p[0] & 0x1F, type, p + kHeader, body};
    const RtcpVerdict verdict = ReadPacket(packet, first, ourSsrc, &found);
    if (verdict != RtcpVerdict::kValid) return refuse(verdict);
    at += bytes;
  }
  return parsed;
}

bool LooksLikeRtcp(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 2 && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223;
}

}  // namespace audiolink
