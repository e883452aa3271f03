// The option ranges: linkctl's values exactly, anything out of range falling
// back to the defaults.
#include <gtest/gtest.h>

#include "options.h"

namespace audiolink {
namespace {

TEST(Options, LinkctlsValuesAreExactAndOutOfRangeFallsBack) {
  TxOptions tx;
  EXPECT_TRUE(MakeTxOptions(2, 20, 0, 0, &tx));
  EXPECT_EQ(tx.frameMs, 20);
  EXPECT_EQ(tx.bitrateKbps, 32);
  EXPECT_EQ(tx.lossPercent, 10);
  EXPECT_FALSE(MakeTxOptions(9, 7, -1, 1000, &tx));
  EXPECT_EQ(tx.frameMs, 20);
  EXPECT_EQ(tx.bitrateKbps, 32);
  EXPECT_EQ(tx.lossPercent, 10);
  EXPECT_TRUE(MakeTxOptions(2, 60, 64, 25, &tx));
  EXPECT_EQ(tx.frameMs, 60);
  EXPECT_EQ(tx.bitrateKbps, 64);
  RxOptions rx;
  EXPECT_TRUE(MakeRxOptions(2, 20, 0, 0, 0, 0, &rx));
  EXPECT_EQ(rx.minDelayMs, 5);
  EXPECT_EQ(rx.maxDelayMs, 200);
  EXPECT_EQ(rx.accept, Accept::kTargetAddressAndPort);
  EXPECT_FALSE(MakeRxOptions(2, 20, 100, 50, 5, 3, &rx));
  EXPECT_GE(rx.maxDelayMs, rx.minDelayMs + rx.frameMs);
  EXPECT_EQ(rx.relockMs, 1000);
  EXPECT_EQ(rx.accept, Accept::kTargetAddressAndPort);
}

}  // namespace
}  // namespace audiolink
