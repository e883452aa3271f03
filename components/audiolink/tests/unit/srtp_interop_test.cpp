// Our own SRTP transform against Debian's libsrtp 2, with the policy the
// Linux link gives libsrtp (srtp_session.cpp): for the same key, SSRC,
// sequence numbers and RTCP compounds both make the same bytes; each
// unprotects what the other protected; and fed the same packets in the same
// order (reordered, duplicated, very old, across the ROC's wrap, tampered
// byte by byte, under another key) both give the same verdict, each time.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "security/srtp_nettle.h"
#include "security/srtp_transform.h"
#include "tests/support/libsrtp_verdict.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kRoom = 64;  // past a packet, for what either adds

// The key file's 30 bytes: seed, seed + 7, ...
Bytes MasterKey(uint8_t seed) {
  Bytes key(kSrtpMasterKeyBytes + kSrtpMasterSaltBytes);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}

// libsrtp's verdict; a status none of ours names fails the test.
SrtpVerdict VerdictOf(srtp_err_status_t status) {
  const std::optional<SrtpVerdict> verdict = VerdictOfLibsrtp(status);
  if (!verdict) ADD_FAILURE() << "libsrtp status " << status;
  return verdict.value_or(SrtpVerdict::kCryptoFailed);
}

struct SrtpDeleter {
  void operator()(srtp_ctx_t* context) const { srtp_dealloc(context); }
};
using SrtpPtr = std::unique_ptr<srtp_ctx_t, SrtpDeleter>;

// A libsrtp context as srtp_session.cpp makes it.
SrtpPtr Libsrtp(const Bytes& key, srtp_ssrc_type_t direction) {
  static const bool initialized = srtp_init() == srtp_err_status_ok;
  EXPECT_TRUE(initialized);
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction;
  Bytes copy = key;
  policy.key = copy.data();
  policy.window_size = 128;
  policy.allow_repeat_tx = 0;
  srtp_t context = nullptr;
  EXPECT_EQ(srtp_create(&context, &policy), srtp_err_status_ok);
  return SrtpPtr(context);
}

// One end of each kind, on the same key.
struct Ends {
  NettlePrimitives primitives;
  SrtpTransform ours;
  SrtpPtr theirs;
  Ends(const Bytes& key, srtp_ssrc_type_t direction) : theirs(Libsrtp(key, direction)) {
    EXPECT_EQ(OpenSrtpTransform(&primitives, key.data(), &ours), SrtpOpen::kOpened);
  }
};

enum class Kind { kRtp, kRtcp };

// Both protect the packet; EXPECTs that they agree and gives the result.
Bytes ProtectBoth(Ends* ends, Kind kind, const Bytes& clear) {
  Bytes mine = clear, theirs = clear;
  mine.resize(clear.size() + kRoom);
  theirs.resize(clear.size() + kRoom);
  size_t size = 0;
  int length = static_cast<int>(clear.size());
  const SrtpVerdict verdict =
      kind == Kind::kRtp
          ? SrtpProtectRtp(&ends->ours, mine.data(), clear.size(), mine.size(), &size)
          : SrtpProtectRtcp(&ends->ours, mine.data(), clear.size(), mine.size(), &size);
  const srtp_err_status_t status =
      kind == Kind::kRtp ? srtp_protect(ends->theirs.get(), theirs.data(), &length)
                         : srtp_protect_rtcp(ends->theirs.get(), theirs.data(), &length);
  EXPECT_EQ(verdict, VerdictOf(status));
  mine.resize(size);
  theirs.resize(status == srtp_err_status_ok ? static_cast<size_t>(length) : 0);
  EXPECT_EQ(mine, theirs) << "protected differently";
  return mine;
}

struct Taken {
  SrtpVerdict verdict;
  Bytes clear;  // on kPass
};

Taken UnprotectOurs(SrtpTransform* receiver, Kind kind, Bytes packet) {
  size_t size = packet.size();
  const SrtpVerdict verdict = kind == Kind::kRtp
                                  ? SrtpUnprotectRtp(receiver, packet.data(), &size)
                                  : SrtpUnprotectRtcp(receiver, packet.data(), &size);
  packet.resize(verdict == SrtpVerdict::kPass ? size : 0);
  return {verdict, packet};
}

Taken UnprotectTheirs(srtp_ctx_t* receiver, Kind kind, Bytes packet) {
  int length = static_cast<int>(packet.size());
  const srtp_err_status_t status = kind == Kind::kRtp
                                       ? srtp_unprotect(receiver, packet.data(), &length)
                                       : srtp_unprotect_rtcp(receiver, packet.data(), &length);
  packet.resize(status == srtp_err_status_ok ? static_cast<size_t>(length) : 0);
  return {VerdictOf(status), packet};
}

// Both receivers take the packet; EXPECTs the same verdict and clear text.
SrtpVerdict TakeBoth(Ends* receivers, Kind kind, const Bytes& packet, const std::string& what) {
  const Taken mine = UnprotectOurs(&receivers->ours, kind, packet);
  const Taken theirs = UnprotectTheirs(receivers->theirs.get(), kind, packet);
  EXPECT_EQ(mine.verdict, theirs.verdict) << what << ": ours " << SrtpVerdictText(mine.verdict)
                                          << ", libsrtp " << SrtpVerdictText(theirs.verdict);
  EXPECT_EQ(mine.clear, theirs.clear) << what;
  return mine.verdict;
}

struct RtpShape {
  size_t payload;
  int csrcs;
  int extensionWords;  // -1: no extension
};

Bytes RtpPacket(uint16_t sequence, uint32_t ssrc, const RtpShape& shape) {
  Bytes packet = {static_cast<uint8_t>(0x80 | (shape.extensionWords >= 0 ? 0x10 : 0) | shape.csrcs),
                  111,
                  static_cast<uint8_t>(sequence >> 8),
                  static_cast<uint8_t>(sequence),
                  0,
                  0,
                  static_cast<uint8_t>(sequence >> 4),
                  static_cast<uint8_t>(sequence << 4)};
  for (int i = 0; i < 4; ++i) packet.push_back(static_cast<uint8_t>(ssrc >> (24 - 8 * i)));
  for (int i = 0; i < 4 * shape.csrcs; ++i) packet.push_back(static_cast<uint8_t>(0xC0 + i));
  if (shape.extensionWords >= 0) {
    packet.insert(packet.end(), {0xBE, 0xDE, 0, static_cast<uint8_t>(shape.extensionWords)});
    for (int i = 0; i < 4 * shape.extensionWords; ++i) packet.push_back(0xE0);
  }
  for (size_t i = 0; i < shape.payload; ++i) {
    packet.push_back(static_cast<uint8_t>(sequence * 31 + i));
  }
  return packet;
}

// An RTCP compound of size bytes (at least 8) from ssrc.
Bytes RtcpPacket(uint32_t ssrc, size_t size, uint8_t fill) {
  Bytes packet(size, fill);
  packet[0] = 0x80;
  packet[1] = 200;
  packet[2] = static_cast<uint8_t>((size / 4 - 1) >> 8);
  packet[3] = static_cast<uint8_t>(size / 4 - 1);
  for (int i = 0; i < 4; ++i)
    packet[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

constexpr uint32_t kSsrc = 0x11223344;

TEST(SrtpInterop, RtpIsLibsrtpsToTheByteAndEachTakesTheOthers) {
  const RtpShape shapes[] = {{0, 0, -1},   {1, 0, -1},    {15, 0, -1}, {16, 0, -1}, {17, 0, -1},
                             {160, 0, -1}, {1200, 0, -1}, {40, 2, -1}, {40, 0, 2},  {40, 3, 0}};
  // From a high first sequence number across the ROC's wrap.
  for (uint16_t first : {uint16_t{1}, uint16_t{40000}, uint16_t{65530}}) {
    Ends senders(MasterKey(0), ssrc_any_outbound);
    Ends ourReceiver(MasterKey(0), ssrc_any_inbound), theirReceiver(MasterKey(0), ssrc_any_inbound);
    for (int n = 0; n < 12; ++n) {
      const uint16_t sequence = static_cast<uint16_t>(first + n);
      const Bytes clear = RtpPacket(sequence, kSsrc, shapes[static_cast<size_t>(n) % 10]);
      const Bytes wire = ProtectBoth(&senders, Kind::kRtp, clear);
      ASSERT_EQ(wire.size(), clear.size() + kSrtpAuthTagBytes) << sequence;
      // libsrtp takes what we protected, and we take libsrtp's.
      const Taken byThem = UnprotectTheirs(theirReceiver.theirs.get(), Kind::kRtp, wire);
      const Taken byUs = UnprotectOurs(&ourReceiver.ours, Kind::kRtp, wire);
      EXPECT_EQ(byThem.verdict, SrtpVerdict::kPass) << sequence;
      EXPECT_EQ(byThem.clear, clear) << sequence;
      EXPECT_EQ(byUs.verdict, SrtpVerdict::kPass) << sequence;
      EXPECT_EQ(byUs.clear, clear) << sequence;
    }
  }
}

TEST(SrtpInterop, RtcpIsLibsrtpsToTheByteAndEachTakesTheOthers) {
  Ends senders(MasterKey(3), ssrc_any_outbound);
  Ends ourReceiver(MasterKey(3), ssrc_any_inbound), theirReceiver(MasterKey(3), ssrc_any_inbound);
  for (size_t size : {8u, 12u, 28u, 52u, 100u, 8u, 1400u}) {
    const Bytes clear = RtcpPacket(kSsrc, size, static_cast<uint8_t>(size));
    const Bytes wire = ProtectBoth(&senders, Kind::kRtcp, clear);
    ASSERT_EQ(wire.size(), size + kSrtcpIndexBytes + kSrtpAuthTagBytes);
    EXPECT_EQ(wire[size] & 0x80, 0x80) << "the E bit";
    const Taken byThem = UnprotectTheirs(theirReceiver.theirs.get(), Kind::kRtcp, wire);
    const Taken byUs = UnprotectOurs(&ourReceiver.ours, Kind::kRtcp, wire);
    EXPECT_EQ(byThem.verdict, SrtpVerdict::kPass) << size;
    EXPECT_EQ(byThem.clear, clear) << size;
    EXPECT_EQ(byUs.verdict, SrtpVerdict::kPass) << size;
    EXPECT_EQ(byUs.clear, clear) << size;
  }
}

// A packet sequence: the sequence numbers (or, for SRTCP, the compounds)
// sent in this order, the order they arrive in (positions in what was
// sent), and what must become of each: P passes, R is a replay, O is too
// old, U is not authentic.
struct ReplayCase {
  const char* name;
  std::vector<uint16_t> sent;
  std::vector<size_t> arrival;
  const char* verdicts;
};

void PrintTo(const ReplayCase& table, std::ostream* out) {
  *out << table.name;
}

std::vector<uint16_t> Run(uint16_t from, size_t count) {
  std::vector<uint16_t> sequence;
  for (size_t i = 0; i < count; ++i) sequence.push_back(static_cast<uint16_t>(from + i));
  return sequence;
}

char Letter(SrtpVerdict verdict) {
  switch (verdict) {
    case SrtpVerdict::kPass:
      return 'P';
    case SrtpVerdict::kReplayed:
      return 'R';
    case SrtpVerdict::kTooOld:
      return 'O';
    case SrtpVerdict::kUnauthentic:
      return 'U';
    default:
      return '?';
  }
}

const ReplayCase kRtpCases[] = {
    {"InOrder", Run(1, 10), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "PPPPPPPPPP"},
    {"ReorderedWithinTheWindow", Run(1, 10), {0, 2, 1, 4, 3, 9, 5, 8, 6, 7}, "PPPPPPPPPP"},
    {"Duplicated", Run(1, 3), {0, 1, 1, 2, 0, 2}, "PPRPRR"},
    // 300 taken: 173 is the window's last, 172 before it.
    {"AtAndBeyondTheWindow", Run(1, 300), {299, 172, 171, 298, 172}, "PPOPR"},
    {"VeryOld", Run(0, 1001), {1000, 1, 0, 999}, "POOP"},
    {"AcrossTheWrap", Run(65530, 12), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "PPPPPPPPPPPP"},
    {"ReorderedAcrossTheWrap", Run(65530, 12), {4, 7, 5, 6, 3, 8, 0, 11}, "PPPPPPPP"},
    {"DuplicatedAcrossTheWrap", Run(65530, 12), {5, 6, 5, 6, 7}, "PPRRP"},
    // 65535 and 0 of the next cycle arriving after its 4; then far ahead.
    {"LateFromTheLastCycle", Run(65500, 300), {0, 40, 35, 36, 35, 299, 40}, "PPPPRPO"},
    {"FirstPacketHigh", Run(40000, 5), {0, 1, 2, 3, 4}, "PPPPP"},
    // The sender jumps 40000 ahead, so its 6 comes in the next cycle; sent
    // before the jump arrives, that 6 is read in the first one.
    {"JumpAheadThenEarly", {1, 2, 3, 40000, 6}, {0, 1, 4, 3, 4}, "PPUPP"},
};

class RtpReplayTable : public testing::TestWithParam<ReplayCase> {};

TEST_P(RtpReplayTable, VerdictsAreLibsrtps) {
  const ReplayCase& table = GetParam();
  Ends senders(MasterKey(0), ssrc_any_outbound);
  std::vector<Bytes> sent;
  for (uint16_t sequence : table.sent) {
    sent.push_back(ProtectBoth(&senders, Kind::kRtp, RtpPacket(sequence, kSsrc, {40, 0, -1})));
  }
  Ends receivers(MasterKey(0), ssrc_any_inbound);
  std::string verdicts;
  for (size_t at : table.arrival) {
    verdicts += Letter(TakeBoth(&receivers, Kind::kRtp, sent[at], "sent " + std::to_string(at)));
  }
  EXPECT_EQ(verdicts, table.verdicts);
}

INSTANTIATE_TEST_SUITE_P(Sequences, RtpReplayTable, testing::ValuesIn(kRtpCases),
                         [](const testing::TestParamInfo<ReplayCase>& info) {
                           return std::string(info.param.name);
                         });

// SRTCP: the sender numbers its compounds 1, 2, 3, ...; sent counts them.
const ReplayCase kRtcpCases[] = {
    {"InOrder", Run(0, 10), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "PPPPPPPPPP"},
    {"Reordered", Run(0, 10), {9, 0, 8, 1, 7, 2, 6, 3, 5, 4}, "PPPPPPPPPP"},
    {"Duplicated", Run(0, 3), {0, 0, 1, 2, 1}, "PRPPR"},
    // Index 300 taken: the window is 173..300.
    {"AtAndBeyondTheWindow", Run(0, 300), {299, 172, 171, 298, 172}, "PPOPR"},
    {"VeryOld", Run(0, 1000), {999, 0, 998}, "POP"},
    {"StepsPastTheWindow", Run(0, 600), {100, 250, 400, 300, 273, 272, 599}, "PPPPPOP"},
};

class RtcpReplayTable : public testing::TestWithParam<ReplayCase> {};

TEST_P(RtcpReplayTable, VerdictsAreLibsrtps) {
  const ReplayCase& table = GetParam();
  Ends senders(MasterKey(0), ssrc_any_outbound);
  std::vector<Bytes> sent;
  for (size_t n = 0; n < table.sent.size(); ++n) {
    sent.push_back(
        ProtectBoth(&senders, Kind::kRtcp, RtcpPacket(kSsrc, 28, static_cast<uint8_t>(n))));
  }
  Ends receivers(MasterKey(0), ssrc_any_inbound);
  std::string verdicts;
  for (size_t at : table.arrival) {
    verdicts += Letter(TakeBoth(&receivers, Kind::kRtcp, sent[at], "sent " + std::to_string(at)));
  }
  EXPECT_EQ(verdicts, table.verdicts);
}

INSTANTIATE_TEST_SUITE_P(Sequences, RtcpReplayTable, testing::ValuesIn(kRtcpCases),
                         [](const testing::TestParamInfo<ReplayCase>& info) {
                           return std::string(info.param.name);
                         });

// Every byte of a packet flipped (four ways), before and after the real one
// is taken: the same verdict as libsrtp's each time, and never a pass.
void TamperEveryByte(Kind kind) {
  Ends senders(MasterKey(0), ssrc_any_outbound);
  Ends receivers(MasterKey(0), ssrc_any_inbound);
  std::vector<Bytes> wire;
  for (uint16_t n = 1; n <= 4; ++n) {
    const Bytes clear = kind == Kind::kRtp ? RtpPacket(n, kSsrc, {40, 1, 1})
                                           : RtcpPacket(kSsrc, 48, static_cast<uint8_t>(n));
    wire.push_back(ProtectBoth(&senders, kind, clear));
  }
  for (size_t n = 0; n < 3; ++n) TakeBoth(&receivers, kind, wire[n], "packet " + std::to_string(n));
  const Bytes& target = wire[3];
  int refused = 0, tried = 0;
  for (int round = 0; round < 2; ++round) {
    for (size_t at = 0; at < target.size(); ++at) {
      for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
        Bytes bent = target;
        bent[at] ^= mask;
        const std::string what = "round " + std::to_string(round) + ", byte " + std::to_string(at) +
                                 " ^ " + std::to_string(mask);
        const SrtpVerdict verdict = TakeBoth(&receivers, kind, bent, what);
        EXPECT_NE(verdict, SrtpVerdict::kPass) << what;
        refused += verdict != SrtpVerdict::kPass;
        ++tried;
      }
    }
    if (round == 0) {
      EXPECT_EQ(TakeBoth(&receivers, kind, target, "the real one"), SrtpVerdict::kPass);
    }
  }
  EXPECT_EQ(refused, tried);
  // What our receiver refused, it counted, each under its verdict.
  const SrtpCounters& counters = receivers.ours.counters;
  EXPECT_EQ(counters.unauthentic + counters.replayed + counters.tooOld + counters.malformed +
                counters.unencrypted,
            static_cast<uint64_t>(tried));
  EXPECT_EQ(counters.passed, 4u);
}

TEST(SrtpInterop, EveryTamperedRtpByteIsRefusedAsLibsrtpRefusesIt) {
  TamperEveryByte(Kind::kRtp);
}

TEST(SrtpInterop, EveryTamperedRtcpByteIsRefusedAsLibsrtpRefusesIt) {
  TamperEveryByte(Kind::kRtcp);
}

TEST(SrtpInterop, AnotherKeysPacketsAreRefusedAsLibsrtpRefusesThem) {
  for (Kind kind : {Kind::kRtp, Kind::kRtcp}) {
    Ends strangers(MasterKey(9), ssrc_any_outbound);
    Ends receivers(MasterKey(0), ssrc_any_inbound);
    for (uint16_t n = 1; n <= 5; ++n) {
      const Bytes clear = kind == Kind::kRtp ? RtpPacket(n, kSsrc, {40, 0, -1})
                                             : RtcpPacket(kSsrc, 28, static_cast<uint8_t>(n));
      EXPECT_EQ(TakeBoth(&receivers, kind, ProtectBoth(&strangers, kind, clear), "stranger"),
                SrtpVerdict::kUnauthentic);
    }
    EXPECT_EQ(receivers.ours.counters.unauthentic, 5u);
    // Nothing of theirs made a stream or moved a window.
    EXPECT_EQ(receivers.ours.streams[0].slot, SrtpStreamSlot::kFree);
  }
}

// What a sender may do that we never do: packets too short for their
// headers or a tag, and an SRTCP compound left in the clear (the E bit
// clear), authentic but refused, since the profile encrypts. Both
// receivers judge them alike.
TEST(SrtpInterop, ClearSrtcpAndBarePacketsAreJudgedAsLibsrtpJudgesThem) {
  Ends receivers(MasterKey(0), ssrc_any_inbound);
  // An authentic SRTCP compound in the clear: index 5, E bit clear, tagged
  // with the session's SRTCP authentication key.
  Ends keyHolder(MasterKey(0), ssrc_any_outbound);
  Bytes clear = RtcpPacket(kSsrc, 28, 0x5A);
  Bytes packet = clear;
  packet.insert(packet.end(), {0, 0, 0, 5});
  uint8_t full[kSha1Bytes];
  const SrtpBytes parts[] = {{packet.data(), packet.size()}};
  ASSERT_TRUE(keyHolder.ours.rtcpAuth->Sign(parts, 1, full));
  packet.insert(packet.end(), full, full + kSrtpAuthTagBytes);
  EXPECT_EQ(TakeBoth(&receivers, Kind::kRtcp, packet, "clear SRTCP"), SrtpVerdict::kUnencrypted);
  EXPECT_EQ(receivers.ours.counters.unencrypted, 1u);
  // The same compound encrypted, under the same index, is taken.
  Bytes sealed;
  for (int n = 1; n <= 5; ++n) {
    sealed = clear;
    sealed.resize(clear.size() + kRoom);
    size_t size = 0;
    ASSERT_EQ(SrtpProtectRtcp(&keyHolder.ours, sealed.data(), clear.size(), sealed.size(), &size),
              SrtpVerdict::kPass);
    sealed.resize(size);
  }
  EXPECT_EQ(sealed[clear.size() + 3], 5) << "the fifth compound's index";
  EXPECT_EQ(TakeBoth(&receivers, Kind::kRtcp, sealed, "encrypted SRTCP"), SrtpVerdict::kPass);
  // Headers that do not fit, or leave no room for a tag.
  for (size_t size : {0u, 1u, 11u, 12u, 21u, 22u}) {
    Bytes bare = RtpPacket(7, kSsrc, {40, 0, -1});
    bare.resize(size);
    TakeBoth(&receivers, Kind::kRtp, bare, "RTP of " + std::to_string(size) + " bytes");
    TakeBoth(&receivers, Kind::kRtcp, bare, "RTCP of " + std::to_string(size) + " bytes");
  }
  Bytes longExtension = RtpPacket(8, kSsrc, {40, 0, 1});
  longExtension[15] = 200;  // more extension words than the packet holds
  TakeBoth(&receivers, Kind::kRtp, longExtension, "an extension past the end");
  Bytes manyCsrcs = RtpPacket(9, kSsrc, {4, 0, -1});
  manyCsrcs[0] |= 0x0F;
  TakeBoth(&receivers, Kind::kRtp, manyCsrcs, "CSRCs past the end");
}

}  // namespace
}  // namespace audiolink
