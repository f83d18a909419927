#include "transmit/fec_control.h"

#include <gtest/gtest.h>

#include "wire/fec.h"

namespace tandro {
namespace {

// Eight frames of 1000 covered bytes with parity, then the remote's report on them.
void eight_frames_reported(FecControl& fec, uint16_t repaired, uint8_t worst) {
  for (int i = 0; i < 8; ++i) fec.sent(1000, fec.level().has_value());
  fec.report(RepairReport{8, repaired, worst});
}

TEST(FecControl, OffUntilAFrameIsAskedForAgain) {
  FecControl fec;
  for (int i = 0; i < 1000; ++i) fec.sent(1000, false);
  fec.report(RepairReport{8, 0, 0});  // a report while off changes nothing
  EXPECT_FALSE(fec.level());
  EXPECT_EQ(fec.parity_now(), 0);
  fec.damaged();
  EXPECT_EQ(fec.level(), 0u);
}

TEST(FecControl, ParityFollowsTheRepairsReported) {
  FecControl fec;
  fec.damaged();
  // 8 symbols in 1000 bytes: about 2 a codeword, which 12 parity symbols (6 repaired) cover
  // at the least cost; 8 would lose one frame in eight, 16 cost more than they save.
  eight_frames_reported(fec, 64, 3);
  EXPECT_EQ(fec.parity_now(), 12);
  EXPECT_EQ(fec.repaired_remote(), 64u);
  // A frame asked for again while the parity has room left was hit where parity cannot
  // help; once the worst codeword fills it, one raises it a step, and the next ones find
  // room again.
  for (int i = 0; i < 5; ++i) fec.damaged();
  EXPECT_EQ(fec.parity_now(), 12);
  eight_frames_reported(fec, 64, 11);
  EXPECT_EQ(fec.parity_now(), 24);
  for (int i = 0; i < 5; ++i) fec.damaged();
  EXPECT_EQ(fec.parity_now(), 32);
  // A clean line brings it down a step every two reports, then off after the quiet frames.
  int reports = 0;
  while (fec.level() && reports < 100) {
    eight_frames_reported(fec, 0, 0);
    ++reports;
  }
  EXPECT_FALSE(fec.level());
  EXPECT_EQ(reports, static_cast<int>(kQuietFramesToOff / 8));
  // A lone burst calls for parity for a report or two only.
  fec.damaged();
  eight_frames_reported(fec, 9, 9);
  EXPECT_GE(fec.parity_now(), 20);
  eight_frames_reported(fec, 0, 0);
  eight_frames_reported(fec, 0, 0);
  eight_frames_reported(fec, 0, 0);
  eight_frames_reported(fec, 0, 0);
  EXPECT_LT(fec.parity_now(), 20);
}

}  // namespace
}  // namespace tandro
