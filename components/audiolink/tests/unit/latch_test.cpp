// The latching rule: only an authenticated stream moves where TX sends.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <mutex>
#include <vector>

#include "link_state.h"
#include "net/latch.h"
#include "net/rtp.h"
#include "rx_path.h"
#include "tests/support/addresses.h"
#include "tests/support/srtp_keys.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Latch, OnlyAuthenticatedStreamsMoveTx) {
  const Address target = V4(0x7F000001, 5000);
  const struct {
    const char* what;
    Protection protection;
    Address from;
    Latch verdict;
  } cases[] = {
      {"clear, the target", Protection::kClear, target, Latch::kKeep},
      {"clear, another port", Protection::kClear, V4(0x7F000001, 6000), Latch::kKeep},
      {"clear, another host", Protection::kClear, V4(0x7F000002, 5000), Latch::kKeep},
      {"SRTP, the target", Protection::kSrtp, target, Latch::kKeep},
      {"SRTP, the target IPv4-mapped", Protection::kSrtp, AsIpv6(target), Latch::kKeep},
      {"SRTP, another port", Protection::kSrtp, V4(0x7F000001, 6000), Latch::kFollow},
      {"SRTP, another host", Protection::kSrtp, V4(0x7F000002, 5000), Latch::kFollow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecideLatch(c.protection, c.from, target), c.verdict) << c.what;
  const struct {
    Accept configured;
    Protection protection;
    Accept rule;
  } rules[] = {
      {Accept::kTargetAddressAndPort, Protection::kClear, Accept::kTargetAddressAndPort},
      {Accept::kTargetAddress, Protection::kClear, Accept::kTargetAddress},
      {Accept::kAnyone, Protection::kClear, Accept::kAnyone},
      {Accept::kTargetAddressAndPort, Protection::kSrtp, Accept::kTargetAddress},
      {Accept::kTargetAddress, Protection::kSrtp, Accept::kTargetAddress},
      {Accept::kAnyone, Protection::kSrtp, Accept::kAnyone},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(SourceRule(r.configured, r.protection), r.rule) << static_cast<int>(r.configured);
  }
}

// The network thread's step with the key: a forged packet from the target's
// own port moves nothing, an authenticated one from another port of the
// target's address is played and TX follows it; a stranger's host is not
// taken at all.
TEST(Latch, TakeDatagramFollowsTheAuthenticatedPeer) {
  LinkState link;
  int error = 0;
  ASSERT_EQ(AcquireLinkParts(&link, PartsConfig{.playout = {.jitter = JitterConfigFor(RxOptions{}),
                                                            .frame = FrameSamples(20)}}),
            S_OK);
  link.rx.options.accept = SourceRule(Accept::kTargetAddressAndPort, Protection::kSrtp);
  ASSERT_TRUE(OpenSrtp(KeyOf(0), kReceiverSsrc, &link.srtp));
  const Address target = V4(0x7F000001, 5000), nat = V4(0x7F000001, 40000);
  link.target.address = target;
  link.target.valid = true;
  TargetView view;
  RefreshTarget(&link.target, &view);
  SrtpEnd peer(0, kSenderSsrc), forger(7, kSenderSsrc);
  OpusEncoder* encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  auto packet = [&](SrtpEnd* end, uint16_t sequence) {
    Bytes bytes(kMaxDatagram);
    std::vector<int16_t> pcm(960, 0);
    const int size = opus_encode(encoder, pcm.data(), 960, bytes.data() + kRtpHeaderSize, 1000);
    WriteRtpHeader(bytes.data(), false, kOpusPayloadType, sequence, sequence * 960u, kSenderSsrc);
    bytes.resize(
        static_cast<size_t>(SrtpProtect(&end->session, bytes.data(), kRtpHeaderSize + size)));
    return bytes;
  };
  StreamLock lock;
  auto take = [&](Bytes bytes, const Address& from) {
    TakeDatagram(&link, &lock, bytes.data(), static_cast<long>(bytes.size()), {.from = from}, view,
                 0);
    RefreshTarget(&link.target, &view);
  };
  take(packet(&forger, 1), nat);
  EXPECT_FALSE(view.latched);
  EXPECT_EQ(link.stats.unauthentic.load(), 1u);
  // A new stream is believed at its second packet in a row.
  take(packet(&peer, 1), nat);
  EXPECT_FALSE(view.latched);
  take(packet(&peer, 2), nat);
  EXPECT_TRUE(view.latched);
  EXPECT_TRUE(SameAddress(Destination(view), nat, true));
  EXPECT_NE(QueueFront(link.rx.queue.get()), nullptr);
  take(packet(&peer, 3), V4(0x7F000002, 5000));
  EXPECT_EQ(link.stats.stranger.load(), 1u);
  take(packet(&peer, 4), target);
  EXPECT_TRUE(SameAddress(Destination(view), target, true));
  EXPECT_EQ(link.stats.unauthentic.load(), 1u);
  // A new target forgets the latch (as SetTarget does).
  {
    std::lock_guard<std::mutex> hold(link.target.mutex);
    link.target.latched = false;
    link.target.generation.fetch_add(1);
  }
  RefreshTarget(&link.target, &view);
  EXPECT_FALSE(view.latched);
  opus_encoder_destroy(encoder);
  ReleaseLinkParts(&link);
}

}  // namespace
}  // namespace audiolink
