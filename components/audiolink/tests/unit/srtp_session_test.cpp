// SRTP protection with the pre-shared key, and what it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "net/rtp.h"
#include "security/srtp_session.h"
#include "tests/support/srtp_keys.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;

// An RTP packet of the sender's with a 40-byte payload, protected.
Bytes Protected(SrtpEnd* sender, uint16_t sequence, Bytes* clear = nullptr) {
  Bytes packet(kRtpHeaderSize + 40 + kSrtpTrailerRoom);
  WriteRtpHeader(packet.data(), false, kOpusPayloadType, sequence, sequence * 960u, kSenderSsrc);
  for (int i = 0; i < 40; ++i)
    packet[kRtpHeaderSize + static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  if (clear != nullptr) clear->assign(packet.begin(), packet.begin() + kRtpHeaderSize + 40);
  const int size = SrtpProtect(&sender->session, packet.data(), kRtpHeaderSize + 40);
  EXPECT_EQ(size, kRtpHeaderSize + 40 + kSrtpTagBytes);
  packet.resize(static_cast<size_t>(size));
  return packet;
}

Unprotect Take(SrtpEnd* receiver, Bytes packet, Bytes* clear = nullptr) {
  long size = static_cast<long>(packet.size());
  const Unprotect verdict = SrtpUnprotect(&receiver->session, packet.data(), &size);
  if (clear != nullptr && verdict == Unprotect::kPass) {
    clear->assign(packet.begin(), packet.begin() + size);
  }
  return verdict;
}

TEST(SrtpSession, RoundTripHidesThePayloadAndGivesItBack) {
  SrtpEnd sender(0, kSenderSsrc), receiver(0, kReceiverSsrc);
  for (uint16_t sequence : {65534, 65535, 0, 1}) {  // across the wrap
    Bytes clear, back;
    const Bytes wire = Protected(&sender, sequence, &clear);
    EXPECT_NE(Bytes(wire.begin() + kRtpHeaderSize, wire.begin() + kRtpHeaderSize + 40),
              Bytes(clear.begin() + kRtpHeaderSize, clear.end()));
    ASSERT_EQ(Take(&receiver, wire, &back), Unprotect::kPass) << sequence;
    EXPECT_EQ(back, clear);
  }
}

TEST(SrtpSession, RefusesTamperedForeignReplayedAndOwnPackets) {
  SrtpEnd sender(0, kSenderSsrc), receiver(0, kReceiverSsrc), stranger(5, kSenderSsrc);
  const Bytes wire = Protected(&sender, 100);
  // Any bit of header, payload or tag flipped.
  for (size_t at : {size_t{1}, size_t{3}, size_t{7}, size_t{11}, size_t{12}, size_t{40},
                    wire.size() - 10, wire.size() - 1}) {
    Bytes bent = wire;
    bent[at] ^= 0x10;
    EXPECT_EQ(Take(&receiver, bent), Unprotect::kUnauthentic) << "byte " << at;
  }
  Bytes cut(wire.begin(), wire.end() - 1);
  EXPECT_EQ(Take(&receiver, cut), Unprotect::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Bytes(wire.begin(), wire.begin() + 21)), Unprotect::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Bytes(1501, 0x80)), Unprotect::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Protected(&stranger, 100)), Unprotect::kUnauthentic);
  // None of that moved the stream on: the real packet is still new.
  EXPECT_EQ(Take(&receiver, wire), Unprotect::kPass);
  EXPECT_EQ(Take(&receiver, wire), Unprotect::kReplayed);
  // Older than the replay window, never seen: refused too.
  const Bytes old = Protected(&sender, 101);
  for (uint16_t sequence = 102; sequence < 400; ++sequence) Protected(&sender, sequence);
  EXPECT_EQ(Take(&receiver, Protected(&sender, 400)), Unprotect::kPass);
  EXPECT_EQ(Take(&receiver, old), Unprotect::kReplayed);
  // The receiver's own stream, reflected back to it, authenticates but is
  // not the peer's.
  SrtpEnd reflector(0, kReceiverSsrc);
  Bytes own(kRtpHeaderSize + 20 + kSrtpTrailerRoom);
  WriteRtpHeader(own.data(), false, kOpusPayloadType, 7, 7, kReceiverSsrc);
  own.resize(static_cast<size_t>(SrtpProtect(&reflector.session, own.data(), kRtpHeaderSize + 20)));
  EXPECT_EQ(Take(&receiver, own), Unprotect::kOwnSsrc);
}

}  // namespace
}  // namespace audiolink
