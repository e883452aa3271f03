// RTCP packets (RFC 3550 section 6) in the clear: the compound packet this
// end sends, the parser every received control datagram goes through, and
// telling RTCP from RTP when both share a port (RFC 5761). SRTCP, when a
// key is set, wraps and unwraps these bytes elsewhere (security/).
//
// Lifecycle and threads: pure functions; no state, no clock, no
// allocation. Any thread may call them.
//
// Ownership: BuildRtcp writes into the caller's buffer; ParseRtcp copies
// what it found (the CNAME included) into its result, which points nowhere.
//
// Valid inputs: ParseRtcp takes any bytes of any length from anyone and
// reads nothing outside [data, data + size). It accepts only a well-formed
// compound packet: every packet version 2 with a type of the RTCP range
// (192..223), lengths that add up to the datagram exactly, the first packet
// an SR or RR without padding, padding (a multiple of four, counted by the
// last octet) only on the last packet, report blocks, SDES chunks and BYE
// sources that fit their packet's length. Anything else is refused whole,
// with the reason as the verdict, and nothing of it is returned. Its loops
// are bounded by the datagram (at most kMaxDatagram bytes, every step moves
// on by at least one octet).
//
// What is read: the reporting source (the first packet's SSRC); its sender
// info when the first packet is an SR; the first report block about our
// SSRC in the SR/RR packets of that source; the CNAME of that source;
// every SSRC a BYE names. APP, feedback, XR and other packet types are
// skipped and counted.
//
// BuildRtcp writes a compound of at most one report block (the link has
// two parties): an SR when we sent RTP in the interval, an RR otherwise,
// then SDES with our CNAME, then a BYE of our SSRC when asked (a BYE
// without reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/rtp.h"

namespace audiolink {

constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpRr = 201;
constexpr uint8_t kRtcpSdes = 202;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kRtcpApp = 204;
constexpr uint8_t kSdesCname = 1;
constexpr size_t kMaxCname = 255;
// A BYE names at most 31 sources (its 5-bit count); a compound may hold
// several BYEs, and sources past this many are counted, not kept.
constexpr int kMaxByeSources = 31;
// The largest compound BuildRtcp writes: SR with one block, SDES with a
// 255-byte CNAME, BYE.
constexpr size_t kMaxRtcpBuilt = 28 + 24 + (4 + 4 + 260) + 8;

// The 24-bit signed range of the cumulative loss field.
constexpr int32_t kMaxCumulativeLost = 0x7FFFFF;
constexpr int32_t kMinCumulativeLost = -0x800000;

struct SenderInfo {
  uint64_t ntp = 0;  // 32.32 fixed point seconds since 1900
  uint32_t rtpTimestamp = 0;
  uint32_t packets = 0;
  uint32_t octets = 0;  // payload octets
};

struct ReportBlock {
  uint32_t ssrc = 0;           // the source this block is about
  uint8_t fractionLost = 0;    // lost / expected in the interval, times 256
  int32_t cumulativeLost = 0;  // clamped to the 24-bit signed range when built
  uint32_t extendedMax = 0;    // cycles << 16 | highest sequence number
  uint32_t jitter = 0;         // in RTP timestamp units
  uint32_t lsr = 0;            // middle 32 bits of the last SR's NTP time, 0 for none
  uint32_t dlsr = 0;           // delay since that SR, 1/65536 s
};

struct RtcpOutgoing {
  uint32_t ssrc = 0;
  bool sent = false;       // we sent RTP in the interval: SR, otherwise RR
  SenderInfo sender;       // with sent
  bool haveBlock = false;  // a report about the peer's stream
  ReportBlock block;
  std::string_view cname;  // 1..kMaxCname bytes
  bool bye = false;
};

// Writes the compound to out; the number of bytes written (a multiple of
// four), or 0 when capacity is too small or the CNAME is empty or longer
// than kMaxCname.
size_t BuildRtcp(const RtcpOutgoing& what, uint8_t* out, size_t capacity);

enum class RtcpVerdict {
  kValid,
  kTruncated,       // shorter than a header, or than a packet's length says
  kOversized,       // over kMaxDatagram
  kBadVersion,      // a packet not of version 2
  kBadType,         // a packet type outside the RTCP range 192..223
  kNotReportFirst,  // the first packet is not an SR or RR, or is padded
  kBadLength,       // a packet too short for what its header counts
  kBadPadding,      // padding not on the last packet, zero, not a multiple
                    // of four, or longer than the packet
  kBadSdes,         // an SDES chunk or item that does not fit, or is not
                    // ended by a null item
};

// What a valid compound said.
struct RtcpFound {
  uint32_t ssrc = 0;  // the reporting source
  bool haveSenderInfo = false;
  SenderInfo sender;
  bool haveBlock = false;  // a block about our SSRC
  ReportBlock block;
  int blocks = 0;  // report blocks of the reporting source, ours included
  bool haveCname = false;
  uint8_t cnameSize = 0;
  char cname[kMaxCname] = {};  // not terminated
  int byeCount = 0;
  uint32_t bye[kMaxByeSources] = {};
  int byeDropped = 0;          // sources past kMaxByeSources
  bool byeFromSender = false;  // a BYE names the reporting source
  int skipped = 0;             // packets of other types, or of other sources
};

struct RtcpParsed {
  RtcpVerdict verdict;
  RtcpFound found;  // default unless valid
};

RtcpParsed ParseRtcp(const uint8_t* data, size_t size, uint32_t ourSsrc);

// Whether a datagram on a port RTP and RTCP share is RTCP: version 2 and a
// second octet in 192..223 (RTCP's types; RTP's payload types 64..95 with
// the marker set, which RTP on a shared port does not use). Says nothing
// about its validity.
bool LooksLikeRtcp(const uint8_t* data, size_t size);

}  // namespace audiolink
