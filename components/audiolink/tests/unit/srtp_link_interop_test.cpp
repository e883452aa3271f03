// Our own SRTP transform against the Linux link's own SRTP session
// (security/srtp_session.h, libsrtp behind it), both keyed from one key
// file read as the link reads it: each end takes the other's RTP packets
// and SRTCP compounds, in both directions, and refuses them replayed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/rtp.h"
#include "security/srtp_key.h"
#include "security/srtp_nettle.h"
#include "security/srtp_session.h"
#include "security/srtp_transform.h"
#include "tests/support/scratch_directory.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLinkSsrc = 0x0BADCAFE;
constexpr uint32_t kOurSsrc = 0x600DF00D;

class SrtpLinkInterop : public ScratchDirectoryTest {};

Bytes Rtp(uint16_t sequence, uint32_t ssrc) {
  Bytes packet(kRtpHeaderSize + 160 + kSrtpTrailerRoom);
  WriteRtpHeader(packet.data(), false, kOpusPayloadType, sequence, sequence * 960u, ssrc);
  for (size_t i = kRtpHeaderSize; i < kRtpHeaderSize + 160; ++i) {
    packet[i] = static_cast<uint8_t>(i + sequence);
  }
  return packet;
}

Bytes Rtcp(uint32_t ssrc, uint8_t fill) {
  Bytes packet(28 + kSrtpTrailerRoom, fill);
  const uint8_t header[] = {0x80, 200, 0, 6};
  std::copy(header, header + 4, packet.begin());
  for (int i = 0; i < 4; ++i)
    packet[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

TEST_F(SrtpLinkInterop, BothEndsOfOneKeyFileTakeEachOthersPackets) {
  // The key file as a user makes it: 30 random-looking bytes in base64.
  uint8_t raw[kSrtpKeyBytes];
  for (size_t i = 0; i < kSrtpKeyBytes; ++i) raw[i] = static_cast<uint8_t>(0x9D * i + 0x41);
  const std::string path = Write("link.key", EncodeBase64(raw, kSrtpKeyBytes) + "\n", 0600);
  SrtpKey key;
  ASSERT_EQ(ReadKeyFile(path.c_str(), &key), KeyFile::kValid);

  SrtpSession link;
  ASSERT_TRUE(OpenSrtp(key, kLinkSsrc, &link));
  NettlePrimitives primitives;
  SrtpTransform ourSender, ourReceiver;
  ASSERT_EQ(OpenSrtpTransform(&primitives, key.bytes, &ourSender), SrtpOpen::kOpened);
  ASSERT_EQ(OpenSrtpTransform(&primitives, key.bytes, &ourReceiver), SrtpOpen::kOpened);

  for (uint16_t sequence : {uint16_t{65534}, uint16_t{65535}, uint16_t{0}, uint16_t{1}}) {
    // Ours to the link.
    Bytes packet = Rtp(sequence, kOurSsrc);
    const Bytes clear(packet.begin(), packet.begin() + kRtpHeaderSize + 160);
    size_t size = 0;
    ASSERT_EQ(SrtpProtectRtp(&ourSender, packet.data(), clear.size(), packet.size(), &size),
              SrtpVerdict::kPass);
    const Bytes wire(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
    Bytes taken = wire;
    long length = static_cast<long>(taken.size());
    ASSERT_EQ(SrtpUnprotect(&link, taken.data(), &length), Unprotect::kPass) << sequence;
    EXPECT_EQ(Bytes(taken.begin(), taken.begin() + length), clear);
    taken = wire;
    length = static_cast<long>(taken.size());
    EXPECT_EQ(SrtpUnprotect(&link, taken.data(), &length), Unprotect::kReplayed);

    // The link's to ours.
    packet = Rtp(sequence, kLinkSsrc);
    const Bytes linkClear(packet.begin(), packet.begin() + kRtpHeaderSize + 160);
    const int sealed = SrtpProtect(&link, packet.data(), static_cast<int>(linkClear.size()));
    ASSERT_GT(sealed, 0);
    const Bytes linkWire(packet.begin(), packet.begin() + sealed);
    taken = linkWire;
    size = taken.size();
    ASSERT_EQ(SrtpUnprotectRtp(&ourReceiver, taken.data(), &size), SrtpVerdict::kPass) << sequence;
    EXPECT_EQ(Bytes(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(size)), linkClear);
    taken = linkWire;
    size = taken.size();
    EXPECT_EQ(SrtpUnprotectRtp(&ourReceiver, taken.data(), &size), SrtpVerdict::kReplayed);
  }

  for (uint8_t fill : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    Bytes packet = Rtcp(kOurSsrc, fill);
    const Bytes clear(packet.begin(), packet.begin() + 28);
    size_t size = 0;
    ASSERT_EQ(SrtpProtectRtcp(&ourSender, packet.data(), 28, packet.size(), &size),
              SrtpVerdict::kPass);
    long length = static_cast<long>(size);
    ASSERT_EQ(SrtcpUnprotect(&link, packet.data(), &length), Unprotect::kPass);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + length), clear);

    packet = Rtcp(kLinkSsrc, fill);
    const int sealed = SrtcpProtect(&link, packet.data(), 28);
    ASSERT_GT(sealed, 0);
    const Bytes linkWire(packet.begin(), packet.begin() + sealed);
    Bytes taken = linkWire;
    size = taken.size();
    ASSERT_EQ(SrtpUnprotectRtcp(&ourReceiver, taken.data(), &size), SrtpVerdict::kPass);
    EXPECT_EQ(size, 28u);
    taken = linkWire;
    size = taken.size();
    EXPECT_EQ(SrtpUnprotectRtcp(&ourReceiver, taken.data(), &size), SrtpVerdict::kReplayed);
  }
  CloseSrtp(&link);
}

}  // namespace
}  // namespace audiolink
