// Our own SRTP transform on libnettle's primitives: RFC 3711's test vectors
// (appendix B.2, the AES-CM key stream; B.3, key derivation), what Close
// leaves behind, the bounded stream table and the counters, and that a
// packet costs no allocation. Against libsrtp: srtp_interop_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "security/srtp_nettle.h"
#include "security/srtp_transform.h"
#include "tests/support/rfc3711_vectors.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

TEST(SrtpTransformVectors, AesCmKeystreamIsAppendixB2) {
  NettlePrimitives primitives;
  auto cipher = primitives.MakeAes(FromHex(rfc3711::kKeystreamKey).data());
  ASSERT_TRUE(cipher);
  const Bytes iv = FromHex(rfc3711::kKeystreamIv);
  for (const rfc3711::KeystreamBlock& expected : rfc3711::kKeystreamBlocks) {
    uint8_t block[kAesBlockBytes] = {};
    ASSERT_TRUE(ApplySrtpKeystream(cipher.get(), iv.data(), expected.block, block, sizeof block));
    EXPECT_EQ(ToHex(block, sizeof block), expected.hex) << "block " << expected.block;
  }
  // The same blocks in one run from the start: the counter carries across.
  Bytes run(3 * kAesBlockBytes, 0);
  ASSERT_TRUE(ApplySrtpKeystream(cipher.get(), iv.data(), 0, run.data(), run.size()));
  const auto& blocks = rfc3711::kKeystreamBlocks;
  EXPECT_EQ(ToHex(run.data(), run.size()),
            std::string(blocks[0].hex) + blocks[1].hex + blocks[2].hex);
  // Past 2^16 blocks the key stream would repeat: refused.
  uint8_t two[2 * kAesBlockBytes] = {};
  EXPECT_FALSE(ApplySrtpKeystream(cipher.get(), iv.data(), 0xFFFF, two, sizeof two));
}

TEST(SrtpTransformVectors, KeyDerivationIsAppendixB3) {
  NettlePrimitives primitives;
  auto master = primitives.MakeAes(FromHex(rfc3711::kMasterKey).data());
  ASSERT_TRUE(master);
  const Bytes salt = FromHex(rfc3711::kMasterSalt);
  for (const rfc3711::DerivedKey& expected : rfc3711::kDerivedKeys) {
    const size_t size = std::string(expected.hex).size() / 2;
    Bytes key(size, 0xAA);
    ASSERT_TRUE(DeriveSrtpKey(master.get(), salt.data(), static_cast<SrtpLabel>(expected.label),
                              key.data(), key.size()));
    EXPECT_EQ(ToHex(key.data(), key.size()), expected.hex)
        << "label " << static_cast<int>(expected.label);
  }
}

Bytes MasterKey(uint8_t seed) {
  Bytes key(kSrtpMasterKeyBytes + kSrtpMasterSaltBytes);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}

// An RTP packet with a 40-byte payload and room for the tag.
Bytes RtpPacket(uint16_t sequence, uint32_t ssrc) {
  Bytes packet(12 + 40 + kSrtpAuthTagBytes);
  packet[0] = 0x80;
  packet[1] = 111;
  packet[2] = static_cast<uint8_t>(sequence >> 8);
  packet[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  for (size_t i = 12; i < 52; ++i) packet[i] = static_cast<uint8_t>(i);
  return packet;
}

Bytes Protect(SrtpTransform* sender, uint16_t sequence, uint32_t ssrc) {
  Bytes packet = RtpPacket(sequence, ssrc);
  size_t size = 0;
  EXPECT_EQ(SrtpProtectRtp(sender, packet.data(), 52, packet.size(), &size), SrtpVerdict::kPass);
  packet.resize(size);
  return packet;
}

SrtpVerdict Take(SrtpTransform* receiver, Bytes packet) {
  size_t size = packet.size();
  return SrtpUnprotectRtp(receiver, packet.data(), &size);
}

bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A back end that counts the keyed objects alive, over nettle's.
class CountingPrimitives final : public SrtpPrimitives {
 public:
  int alive = 0;
  int refuseAfter = 1000;  // makes this many objects, then refuses

  std::unique_ptr<SrtpAes> MakeAes(const uint8_t* key) noexcept override {
    if (refuseAfter-- <= 0) return nullptr;
    return std::make_unique<CountedAes>(nettle_.MakeAes(key), &alive);
  }
  std::unique_ptr<SrtpHmac> MakeHmac(const uint8_t* key, size_t size) noexcept override {
    if (refuseAfter-- <= 0) return nullptr;
    return std::make_unique<CountedHmac>(nettle_.MakeHmac(key, size), &alive);
  }

 private:
  struct CountedAes final : SrtpAes {
    CountedAes(std::unique_ptr<SrtpAes> inner, int* alive) : inner(std::move(inner)), alive(alive) {
      ++*alive;
    }
    ~CountedAes() override { --*alive; }
    bool EncryptBlock(const uint8_t* in, uint8_t* out) noexcept override {
      return inner->EncryptBlock(in, out);
    }
    std::unique_ptr<SrtpAes> inner;
    int* alive;
  };
  struct CountedHmac final : SrtpHmac {
    CountedHmac(std::unique_ptr<SrtpHmac> inner, int* alive)
        : inner(std::move(inner)), alive(alive) {
      ++*alive;
    }
    ~CountedHmac() override { --*alive; }
    bool Sign(const SrtpBytes* parts, size_t count, uint8_t* out) noexcept override {
      return inner->Sign(parts, count, out);
    }
    std::unique_ptr<SrtpHmac> inner;
    int* alive;
  };
  NettlePrimitives nettle_;
};

TEST(SrtpTransform, CloseForgetsTheKeysAndEveryStream) {
  CountingPrimitives primitives;
  SrtpTransform sender, receiver;
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &sender), SrtpOpen::kOpened);
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &receiver), SrtpOpen::kOpened);
  EXPECT_EQ(primitives.alive, 8);  // the master key's cipher went once derivation was done
  EXPECT_FALSE(AllZero(receiver.rtpSalt, sizeof receiver.rtpSalt));
  ASSERT_EQ(Take(&receiver, Protect(&sender, 7, 0x11223344)), SrtpVerdict::kPass);
  EXPECT_EQ(receiver.streams[0].slot, SrtpStreamSlot::kTaken);

  CloseSrtpTransform(&receiver);
  EXPECT_EQ(receiver.state, SrtpTransformState::kClosed);
  EXPECT_EQ(primitives.alive, 4);
  EXPECT_TRUE(AllZero(receiver.rtpSalt, sizeof receiver.rtpSalt));
  EXPECT_TRUE(AllZero(receiver.rtcpSalt, sizeof receiver.rtcpSalt));
  for (const SrtpStream& stream : receiver.streams) {
    EXPECT_EQ(stream.slot, SrtpStreamSlot::kFree);
    EXPECT_EQ(stream.rtp.highest, 0u);
  }
  // Closed, it refuses everything; never the clear.
  EXPECT_EQ(Take(&receiver, Protect(&sender, 8, 0x11223344)), SrtpVerdict::kClosed);
  Bytes packet = RtpPacket(9, 0x11223344);
  size_t size = 0;
  EXPECT_EQ(SrtpProtectRtp(&receiver, packet.data(), 52, packet.size(), &size),
            SrtpVerdict::kClosed);
  // Its destructor closes too.
  {
    SrtpTransform scoped;
    ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &scoped), SrtpOpen::kOpened);
    EXPECT_EQ(primitives.alive, 8);
  }
  EXPECT_EQ(primitives.alive, 4);
}

TEST(SrtpTransform, AnOpenThatFailsHoldsNothing) {
  // Refusing the master key, then each of the four session objects.
  for (int made = 0; made <= 4; ++made) {
    CountingPrimitives primitives;
    primitives.refuseAfter = made;
    SrtpTransform transform;
    const SrtpOpen result = OpenSrtpTransform(&primitives, MasterKey(0).data(), &transform);
    EXPECT_EQ(result, made == 0 ? SrtpOpen::kMasterKeyRefused : SrtpOpen::kSessionKeyRefused)
        << made;
    EXPECT_EQ(transform.state, SrtpTransformState::kClosed);
    EXPECT_EQ(primitives.alive, 0);
    EXPECT_TRUE(AllZero(transform.rtpSalt, sizeof transform.rtpSalt));
  }
}

TEST(SrtpTransform, ANewSsrcPastTheTableIsRefusedAndCounted) {
  NettlePrimitives primitives;
  SrtpTransform sender, receiver;
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &sender), SrtpOpen::kOpened);
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &receiver), SrtpOpen::kOpened);
  std::vector<Bytes> first;
  for (uint32_t ssrc = 1; ssrc <= kSrtpMaxStreams; ++ssrc) {
    first.push_back(Protect(&sender, 100, ssrc));
    EXPECT_EQ(Take(&receiver, first.back()), SrtpVerdict::kPass) << ssrc;
  }
  Bytes packet = RtpPacket(1, 1000);
  size_t size = 0;
  EXPECT_EQ(SrtpProtectRtp(&sender, packet.data(), 52, packet.size(), &size),
            SrtpVerdict::kNoStream);
  // An authentic packet of a ninth stream, from another sender.
  SrtpTransform other;
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &other), SrtpOpen::kOpened);
  EXPECT_EQ(Take(&receiver, Protect(&other, 1, 1000)), SrtpVerdict::kNoStream);
  // No stream was dropped for it: the first ones still know their packets.
  for (const Bytes& seen : first) EXPECT_EQ(Take(&receiver, seen), SrtpVerdict::kReplayed);
  EXPECT_EQ(receiver.counters.passed, kSrtpMaxStreams);
  EXPECT_EQ(receiver.counters.noStream, 1u);
  EXPECT_EQ(receiver.counters.replayed, kSrtpMaxStreams);
  EXPECT_EQ(sender.counters.protectRefused, 1u);
}

TEST(SrtpTransform, RefusalsAreCountedByKind) {
  NettlePrimitives primitives;
  SrtpTransform sender, stranger, receiver;
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &sender), SrtpOpen::kOpened);
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(9).data(), &stranger), SrtpOpen::kOpened);
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &receiver), SrtpOpen::kOpened);
  const Bytes old = Protect(&sender, 1, 5);
  for (uint16_t sequence = 2; sequence <= 200; ++sequence) Protect(&sender, sequence, 5);
  const Bytes last = Protect(&sender, 201, 5);
  Bytes bent = last;
  bent[20] ^= 1;
  EXPECT_EQ(Take(&receiver, bent), SrtpVerdict::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Protect(&stranger, 201, 5)), SrtpVerdict::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Bytes(last.begin(), last.begin() + 11)), SrtpVerdict::kMalformed);
  EXPECT_EQ(Take(&receiver, last), SrtpVerdict::kPass);
  EXPECT_EQ(Take(&receiver, last), SrtpVerdict::kReplayed);
  EXPECT_EQ(Take(&receiver, old), SrtpVerdict::kTooOld);
  const SrtpCounters& counters = receiver.counters;
  EXPECT_EQ(counters.unauthentic, 2u);
  EXPECT_EQ(counters.malformed, 1u);
  EXPECT_EQ(counters.passed, 1u);
  EXPECT_EQ(counters.replayed, 1u);
  EXPECT_EQ(counters.tooOld, 1u);
}

TEST(SrtpTransform, AStreamWhoseIndexSpaceIsSpentTakesNothingMore) {
  NettlePrimitives primitives;
  SrtpTransform sender, receiver;
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &sender), SrtpOpen::kOpened);
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &receiver), SrtpOpen::kOpened);
  const Bytes first = Protect(&sender, 0xFFF0, 5);
  ASSERT_EQ(Take(&receiver, first), SrtpVerdict::kPass);
  // Both ends at the last ROC, near the end of its cycle: the next cycle
  // would need a 33rd bit of ROC.
  const uint64_t lastCycle = uint64_t{0xFFFFFFFF} << 16;
  sender.streams[0].rtp.highest = lastCycle | 0xFFF0;
  receiver.streams[0].rtp.highest = lastCycle | 0xFFF0;
  Bytes packet = RtpPacket(0xFFF5, 5);
  size_t size = 0;
  EXPECT_EQ(SrtpProtectRtp(&sender, packet.data(), 52, packet.size(), &size), SrtpVerdict::kPass);
  packet = RtpPacket(0x0001, 5);
  EXPECT_EQ(SrtpProtectRtp(&sender, packet.data(), 52, packet.size(), &size),
            SrtpVerdict::kExhausted);
  EXPECT_EQ(Take(&receiver, first), SrtpVerdict::kReplayed);
  Bytes wrapped = first;
  wrapped[2] = 0x00;
  wrapped[3] = 0x01;
  EXPECT_EQ(Take(&receiver, wrapped), SrtpVerdict::kExhausted);
  // SRTCP after its 2^31 - 1st compound.
  uint8_t rtcp[64] = {0x80, 200, 0, 1, 0, 0, 0, 5};
  ASSERT_EQ(SrtpProtectRtcp(&sender, rtcp, 8, sizeof rtcp, &size), SrtpVerdict::kPass);
  sender.streams[0].rtcpSent = kSrtcpMaxIndex - 1;
  EXPECT_EQ(SrtpProtectRtcp(&sender, rtcp, 8, sizeof rtcp, &size), SrtpVerdict::kPass);
  EXPECT_EQ(SrtpProtectRtcp(&sender, rtcp, 8, sizeof rtcp, &size), SrtpVerdict::kExhausted);
}

TEST(SrtpTransform, APacketCostsNoAllocation) {
  NettlePrimitives primitives;
  SrtpTransform sender, receiver;
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &sender), SrtpOpen::kOpened);
  ASSERT_EQ(OpenSrtpTransform(&primitives, MasterKey(0).data(), &receiver), SrtpOpen::kOpened);
  uint8_t rtp[1500] = {0x80, 111, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  uint8_t rtcp[1500] = {0x81, 200, 0, 6, 0x11, 0x22, 0x33, 0x44};
  const uint64_t before = AllocationsSoFar();
  int passed = 0;
  for (int n = 0; n < 1000; ++n) {
    rtp[2] = static_cast<uint8_t>(n >> 8);
    rtp[3] = static_cast<uint8_t>(n);
    size_t size = 0;
    if (SrtpProtectRtp(&sender, rtp, 1200, sizeof rtp, &size) == SrtpVerdict::kPass &&
        SrtpUnprotectRtp(&receiver, rtp, &size) == SrtpVerdict::kPass) {
      ++passed;
    }
    rtp[40] ^= 1;  // and a refused one
    size = 1210;
    SrtpUnprotectRtp(&receiver, rtp, &size);
    size = 0;
    if (SrtpProtectRtcp(&sender, rtcp, 28, sizeof rtcp, &size) == SrtpVerdict::kPass &&
        SrtpUnprotectRtcp(&receiver, rtcp, &size) == SrtpVerdict::kPass) {
      ++passed;
    }
  }
  EXPECT_EQ(AllocationsSoFar() - before, 0u);
  EXPECT_EQ(passed, 2000);
  EXPECT_TRUE(AllocationsAreCounted());
}

}  // namespace
}  // namespace audiolink
