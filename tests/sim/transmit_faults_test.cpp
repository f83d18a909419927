// The sending side under line faults that stop it: a stuck XOFF, CTS held low, the carrier
// lost in the middle of a file; and a file too large for the negotiated block size.
#include <gtest/gtest.h>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

TEST(TransmitFaults, StuckXoffIsReleasedAtTheTimeout) {
  // Noise makes an XOFF between frames that no XON follows: B's driver stops sending. The
  // ACK time-out finds the output standing still, frees it, and the files go on.
  Transfer t;
  t.a.send("a.bin", random_bytes(60000, 1));
  t.b.send("b.bin", random_bytes(60000, 2));
  t.line().a_to_b.inject_xoff_at_ms = 3000;
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_NE(r.run.b.text().find("Flow control released "), std::string::npos) << r.run.b.text();
}

TEST(TransmitFaults, CtsHeldLowEndsWithCtsLockup) {
  Transfer t;
  t.a.send("a.bin", random_bytes(200000, 3));
  t.b.send("b.bin", random_bytes(2000, 4));
  t.line().a_to_b.cts_low = from_ms(3000);
  TransferResult r = t.run();
  EXPECT_NE(r.run.a.text().find("CTS lockup!"), std::string::npos) << r.run.a.text();
  EXPECT_NE(r.run.a.text().find("Transfer aborted!"), std::string::npos) << r.run.a.text();
  // Five time-outs of about 21 seconds each, counted from when the output stopped.
  EXPECT_LT(r.run.a.end_ms, 3000u + 5 * 22000u + 30000u) << r.run.summary();
  // The file is logged as not sent, with the exit code of the moment (B had finished its
  // batch, so the run itself ends with 0).
  EXPECT_NE(r.log(End::a).find("\ne "), std::string::npos) << r.log(End::a);
  EXPECT_NE(r.log(End::a).find("a.bin 0 11\r\n"), std::string::npos) << r.log(End::a);
}

TEST(TransmitFaults, CarrierLostMidFile) {
  Transfer t;
  t.a.send("a.bin", random_bytes(100000, 5));
  t.b.send("b.bin", random_bytes(100000, 6));
  t.line().carrier_drop_at_ms = 10000;
  TransferResult r = t.run();
  EXPECT_EQ(r.run.a.code, 10) << r.run.summary();
  EXPECT_EQ(r.run.b.code, 10) << r.run.summary();
  EXPECT_EQ(r.log(End::a).rfind("l ", 0), 0u) << r.log(End::a);
  EXPECT_NE(r.log(End::a).find("\nL "), std::string::npos) << r.log(End::a);
  EXPECT_FALSE(r.run.b.file("a.bin").has_value()) << "the partial file is deleted";
}

TEST(TransmitFaults, FileTooLargeForTheBlockSizeGoesWithALargerBlock) {
  // 131071 bytes need 65536 blocks of 2 bytes: on the plain wire the file goes with blocks
  // of 3, which its header announces, and arrives whole (between two ends that agreed
  // "sizes" it would go wide instead: sizes_test.cpp).
  Transfer t;
  t.scenario.line.bps = 115200;
  t.both("-S2");
  t.both("-NM");
  t.a.options.push_back("-NE");
  t.a.send("big.bin", random_bytes(131071, 7));
  t.b.send("small.bin", random_bytes(1000, 8));
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_NE(r.run.a.text().find("(43691 blocks, 131071 bytes)"), std::string::npos) << r.run.a.text();
}

}  // namespace
}  // namespace tandro::sim
