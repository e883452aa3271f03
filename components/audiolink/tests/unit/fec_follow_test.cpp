// The encoder's expected loss follows the peer's reports: B's reports about
// A's stream, taken by A's RTCP step, reach A's encoder at A's next TX step,
// on times the test sets.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <vector>

#include "fec_hint.h"
#include "rtcp_link.h"
#include "tests/support/addresses.h"
#include "tx_path.h"
#include "voice/gain.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;

// A with an encoder (as StartTX leaves it), B hearing A's stream.
class FecFollow : public testing::Test {
 protected:
  void SetUp() override {
    a_.tx.encoder.reset(CreateVoiceEncoder());
    ASSERT_NE(a_.tx.encoder, nullptr);
    ASSERT_TRUE(ApplyTxOptions(a_.tx.encoder.get(), a_.tx.options));
    a_.tx.ssrc = 0xA0A0A0A0;
    b_.tx.ssrc = 0xB0B0B0B0;
    RtcpLinkStart(a_, &aRtcp_, now_);
    RtcpLinkStart(b_, &bRtcp_, now_);
    aRtcp_.enabled = bRtcp_.enabled = true;  // as a socket would
    RtcpNoteStream(&aRtcp_, b_.tx.ssrc, 1, kB, true);
  }

  // B hears `packets` more of A's stream, losing every nth (0: none), and
  // its next report reaches A.
  RtcpTaken Interval(int packets, int everyNth) {
    for (int i = 0; i < packets; ++i, ++sequence_) {
      if (everyNth == 0 || i % everyNth != 1) {
        RtcpNoteStream(&bRtcp_, a_.tx.ssrc, sequence_, kA, sequence_ == 0);
      }
    }
    std::vector<uint8_t> out(kRtcpRoom);
    for (int i = 0; i < 10000; ++i, now_ += kMs) {
      const size_t size = RtcpBuildDue(&b_, &bRtcp_, 0, now_, out.data(), out.size());
      if (size > 0) {
        now_ += 10 * kMs;
        return RtcpTake(&a_, &aRtcp_, out.data(), static_cast<long>(size), kB, now_);
      }
    }
    ADD_FAILURE() << "no report due within 10 s";
    return RtcpTaken::kOff;
  }

  // A's TX step on a frame of silence; the encoder's expected loss after it.
  int EncoderLoss() {
    std::vector<int16_t> pcm(static_cast<size_t>(FrameSamples(a_.tx.options.frameMs)));
    uint8_t packet[kMaxDatagram];
    EXPECT_GT(TransmitStep(&a_, &ramp_, &stream_, pcm.data(), packet), 0);
    opus_int32 loss = -1;
    EXPECT_EQ(opus_encoder_ctl(a_.tx.encoder.get(), OPUS_GET_PACKET_LOSS_PERC(&loss)), OPUS_OK);
    EXPECT_EQ(a_.stats.fecHintPct.load(), loss);
    return loss;
  }

  const Address kA = V4(0x7F000001, 7000);
  const Address kB = V4(0x7F000002, 8000);
  int64_t now_ = 1000 * kMs;
  uint16_t sequence_ = 0;
  LinkState a_, b_;
  RtcpLink aRtcp_, bRtcp_;
  GainRamp ramp_;
  TxStream stream_;
};

TEST_F(FecFollow, TheEncodersHintRisesWithLossAndFallsBackToTheFloor) {
  EXPECT_EQ(EncoderLoss(), 10);  // the floor before any report
  // 20% lost (51/256, 20% rounded up): 25 at once.
  ASSERT_EQ(Interval(50, 5), RtcpTaken::kTaken);
  EXPECT_EQ(a_.fecHint.wantedPct.load(), 25);
  EXPECT_EQ(EncoderLoss(), 25);
  // Clean: down report by report, each reaching the encoder, to the floor.
  int last = 25, reports = 0;
  while (last > 10 && reports < 30) {
    ASSERT_EQ(Interval(50, 0), RtcpTaken::kTaken);
    const int loss = EncoderLoss();
    EXPECT_LT(loss, last);
    EXPECT_GE(loss, 10);
    last = loss;
    ++reports;
  }
  EXPECT_EQ(last, 10);
  EXPECT_GE(reports, 3);
}

TEST_F(FecFollow, NeverUnderTheFloorTxStartedWith) {
  a_.tx.options.lossPercent = 30;
  ASSERT_EQ(Interval(50, 5), RtcpTaken::kTaken);
  EXPECT_EQ(a_.fecHint.wantedPct.load(), 25);  // the RX side's floor is still 10
  EXPECT_EQ(EncoderLoss(), 30);
}

TEST_F(FecFollow, AbsurdAndRefusedReportsAreBounded) {
  // Half lost: 55 wanted, bounded.
  ASSERT_EQ(Interval(50, 2), RtcpTaken::kTaken);
  EXPECT_EQ(EncoderLoss(), kFecHintMaxPct);
  // A hint stored out of range (none is) is still bounded at the encoder.
  a_.fecHint.wantedPct.store(1000);
  EXPECT_EQ(EncoderLoss(), kFecHintMaxPct);
  a_.fecHint.wantedPct.store(-7);
  EXPECT_EQ(EncoderLoss(), 10);
  a_.fecHint.wantedPct.store(kFecHintMaxPct);
  // A stranger's report changes nothing.
  std::vector<uint8_t> junk = {0x80, 0xC9, 0x00, 0x01, 1, 2, 3, 4};
  EXPECT_EQ(RtcpTake(&a_, &aRtcp_, junk.data(), static_cast<long>(junk.size()),
                     V4(0x7F000009, 8000), now_),
            RtcpTaken::kStranger);
  EXPECT_EQ(a_.fecHint.wantedPct.load(), kFecHintMaxPct);
}

// The peer goes quiet: after kFecHintStaleNs the hint steps down once a
// second, to the floor; not before.
TEST_F(FecFollow, APeerGoneQuietLetsTheHintDecay) {
  ASSERT_EQ(Interval(50, 4), RtcpTaken::kTaken);
  const int high = a_.fecHint.wantedPct.load();
  EXPECT_GT(high, 25);
  const int64_t reportedAt = now_;
  for (; now_ < reportedAt + kFecHintStaleNs - kMs; now_ += 50 * kMs) {
    RtcpStepFecHint(&a_, &aRtcp_, now_);
  }
  EXPECT_EQ(a_.fecHint.wantedPct.load(), high);
  for (; now_ < reportedAt + 30 * kFecHintStepNs; now_ += 50 * kMs) {
    RtcpStepFecHint(&a_, &aRtcp_, now_);
  }
  EXPECT_EQ(a_.fecHint.wantedPct.load(), 10);
  EXPECT_EQ(EncoderLoss(), 10);
}

}  // namespace
}  // namespace audiolink
