// The closing of a run: how the wait for the remote's end of batch, a hang-up and the
// remote's Control-X run decide the exit code.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "wire/frame.h"
#include "receive_fake.h"
#include "scripted_link.h"
#include "session.h"

namespace tandro {
namespace {

std::vector<uint8_t> end_of_batch() { return encode_frame(kCodeEndBatch, nullptr, 0, false); }
const std::vector<uint8_t> kControlXRun(7, 0x18);

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Closing, AHangUpAfterTheRemotesBatchIsTheEndOfTheCall) {
  struct Case {
    const char* what;
    bool end_of_batch;     // the remote's 'Z' has arrived
    bool control_x_run;    // and its closing Control-X run after it
    bool lost_before;      // the carrier was found gone earlier in the run
    int16_t exit_code;
    bool carrier_shown;
  } cases[] = {
      {"'Z' and the hang-up arrive together", true, false, false, 0, false},
      {"'Z', the Control-X run and the hang-up together", true, true, false, 0, false},
      {"hang-up without the remote's 'Z'", false, false, false, 10, true},
      {"carrier lost earlier, then 'Z'", true, false, true, 10, true},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.s.totals.files_sent = 1;  // something moved: the run is not one that ends with 4
    if (c.lost_before) {
      f.serial.modem.hung_up = true;
      ASSERT_TRUE(f.s.watch.carrier_lost());
    }
    if (c.end_of_batch) f.receive(end_of_batch());
    if (c.control_x_run) f.receive(kControlXRun);
    f.serial.modem.hung_up = true;
    f.serial.modem.carrier = false;
    EXPECT_EQ(f.s.main.close_run(), c.exit_code) << c.what << "\n" << f.text();
    EXPECT_EQ(count_of(f.text(), "Carrier Lost!"), c.carrier_shown ? 1u : 0u) << c.what << "\n" << f.text();
  }
}

TEST(Closing, ASilentRemoteIsGivenUpOnALineThatStaysUp) {
  // The remote's end of batch and closing run were lost; its host keeps the line.
  LinkFixture f;
  f.s.totals.files_sent = 1;
  const uint32_t start = f.fakes.clock.ticks;
  EXPECT_EQ(f.s.main.close_run(), kExitTimeout) << f.text();
  EXPECT_EQ(count_of(f.text(), "Remote not responding!"), 1u) << f.text();
  const std::vector<uint8_t> z = end_of_batch();
  size_t sent = 0;
  for (auto at = std::search(f.serial.sent.begin(), f.serial.sent.end(), z.begin(), z.end()); at != f.serial.sent.end();
       at = std::search(at + 1, f.serial.sent.end(), z.begin(), z.end())) {
    ++sent;
  }
  EXPECT_EQ(sent, kSilentClosingWaits) << "our end of batch again at each silent time-out";
  EXPECT_GE(f.fakes.clock.ticks - start, (kSilentClosingWaits + 1) * kReceiveTimeoutTicks);
}

TEST(Closing, AHangUpFoundWhileTheRemotesLastBytesAreReadEndsTheCallWhenTheyHoldItsZ) {
  // A VERIFY with no file open is answered with 'P': that reply is what finds the line gone,
  // with the rest of the remote's last bytes still to read.
  const uint8_t no_blocks[kVerifyHeadBytes] = {1, 0, 0, 0};
  const std::vector<uint8_t> needs_reply = encode_frame('V', no_blocks, sizeof no_blocks, false);
  using Bytes = std::vector<std::vector<uint8_t>>;
  struct Case {
    const char* what;
    Bytes waiting;  // there when the closing wait reads
    Bytes late;     // arriving as the reply finds the line gone
    int16_t exit_code;
  } cases[] = {
      {"'Z' behind the frame answered", {needs_reply, end_of_batch()}, {}, 0},
      {"'Z' and the closing run behind it", {needs_reply, end_of_batch(), kControlXRun}, {}, 0},
      {"'Z' arriving as the reply finds the line gone", {needs_reply}, {end_of_batch()}, 0},
      {"no 'Z' behind it", {needs_reply}, {}, 10},
      {"an abort run before the 'Z'", {needs_reply, kControlXRun, end_of_batch()}, {}, 2},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.s.totals.files_sent = 1;
    for (const auto& bytes : c.waiting) f.receive(bytes);
    for (const auto& bytes : c.late) {
      f.serial.arrive_late.insert(f.serial.arrive_late.end(), bytes.begin(), bytes.end());
    }
    f.serial.modem.hung_up = true;
    f.serial.modem.carrier = false;
    EXPECT_EQ(f.s.main.close_run(), c.exit_code) << c.what << "\n" << f.text();
    EXPECT_EQ(count_of(f.text(), "Carrier Lost!"), 1u) << c.what << "\n" << f.text();
  }
}

TEST(Closing, ASilentRemoteIsGivenUpWhileItsFileIsOpen) {
  // Every block of the remote's file arrived, but its close, its end of batch and its
  // closing run stayed in its output when it ended; its host keeps the line.
  fake::ReceiveRig r;
  r.header("IN.BIN", std::string(48, 'x'), 16);
  for (uint16_t n = 1; n <= 3; ++n) r.block('D', n);
  r.text();
  r.replies();
  r.s.totals.files_sent = 1;
  // An operator who gives up long after the remote should have been: without the give-up
  // the wait would end only here.
  r.keyboard.keys.assign(4, 0x2D18);
  r.keyboard.quiet_polls = 100000;
  const uint32_t start = r.clock.ticks;
  EXPECT_EQ(r.s.main.close_run(), kExitTimeout) << r.console.text;
  const std::string text = r.text();
  EXPECT_EQ(count_of(text, "Remote not responding!"), 1u) << text;
  EXPECT_EQ(count_of(text, "Control-X abort!"), 0u) << text;
  EXPECT_GE(r.clock.ticks - start, (kSilentClosingWaits + 1) * kReceiveTimeoutTicks);
  // The file was whole: it is kept and counted.
  EXPECT_EQ(count_of(text, "File 1 received OK"), 1u) << text;
  EXPECT_EQ(r.s.completion.files_received, 1);
  // While the file was open the receive time-outs asked for more; no end of batch went.
  for (const fake::SentReply& reply : r.replies()) EXPECT_NE(reply.code, 'Z');
}

}  // namespace
}  // namespace tandro
