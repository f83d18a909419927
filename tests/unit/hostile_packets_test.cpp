// Frames no conforming sender produces, played against a receiver with a file open: frames
// at and past the longest the receive buffer takes, a frame that ends in the substitution
// prefix, and VERIFY packets whose count or length is wrong. Each is dropped or answered as
// damage, and the next good frame is received as if nothing had happened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receive_fake.h"

namespace tandro {
namespace {

using fake::ReceiveRig;
using fake::Replies;
using Bytes = std::vector<uint8_t>;

// The longest frame a conforming sender can put on the line: a 'D' whose file number and
// block number need substitution and whose 4096 data bytes all do once exchanged (every
// byte of the block is a substitute of the set, so on the wire it is a special value).
TEST(HostilePackets, LongestConformingFrameIsReceived) {
  ReceiveRig r;
  const uint16_t block = 0x0202;
  r.header("HUGE.BIN", std::string(static_cast<size_t>(block) * 4096, '\x91'), 4096, 2);
  ASSERT_TRUE(r.s.incoming.file_open());
  r.replies();
  const Bytes payload = r.data_payload('D', block);
  const Bytes f = encode_frame('D', payload.data(), payload.size(), true);
  EXPECT_GT(f.size(), kMaxFrame - 12) << "not a frame near the bound";
  r.raw(f);
  EXPECT_TRUE(r.s.incoming.is_received(block)) << r.text();
  EXPECT_EQ(r.s.receiver.overlong_frames, 0u);
}

TEST(HostilePackets, FramesAroundTheBufferBound) {
  struct Case {
    size_t length;  // from the STX to the terminator, both included
    bool dropped;   // as over-long, without reaching a handler
  } cases[] = {{kMaxFrame - 1, false}, {kMaxFrame, false}, {kMaxFrame + 1, true}, {3 * kMaxFrame, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ReceiveRig r;
    r.header("A.BIN", std::string(100, 'a'), 16);
    r.replies();
    r.text();
    Bytes noise(c.length, 'A');
    noise.front() = kStx;
    noise.back() = kFrameEsc;
    r.raw(noise);
    EXPECT_EQ(r.s.receiver.overlong_frames, c.dropped ? 1u : 0u);
    // A frame that fits reaches the ACK handler, which finds it damaged.
    EXPECT_EQ(r.text().find("Bad ACK CRC") != std::string::npos, !c.dropped);
    EXPECT_EQ(r.s.receiver.pending(), 0u);
    r.block('D', 1);
    EXPECT_EQ(r.replies(), (Replies{{'A', 1}}));
  }
}

TEST(HostilePackets, FrameEndingInTheSubstitutionPrefix) {
  ReceiveRig r;
  r.header("A.BIN", std::string(100, 'a'), 16);
  r.replies();
  for (char code : {'D', 'A', 'O', 'H'}) {
    SCOPED_TRACE(code);
    Bytes f = encode_frame(static_cast<uint8_t>(code), nullptr, 0, false);
    f.insert(f.begin() + 2, {0x11, 0x22, 0x33, 0x41, 0x1E});
    r.raw(f);
    EXPECT_EQ(r.s.receiver.pending(), 0u);
  }
  EXPECT_FALSE(r.s.incoming.is_received(1));
  EXPECT_TRUE(r.s.incoming.file_open()) << "a damaged header must not close the open file";
  r.replies();
  r.block('D', 1);
  EXPECT_EQ(r.replies(), (Replies{{'A', 1}}));
}

// VERIFY packets that no conforming sender produces: more than 100 CRCs, a count that does
// not match the length, a length that is not 4 + 4n. They change nothing: no block is taken
// as verified, no SEEK or skip goes out, the local copy is untouched.
TEST(HostilePackets, MalformedVerifyPacketsChangeNothing) {
  auto verify = [](uint16_t first, uint16_t count, size_t crcs, size_t extra = 0) {
    Bytes p = {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(count),
               static_cast<uint8_t>(count >> 8)};
    p.resize(4 + 4 * crcs + extra, 0x5A);
    return p;
  };
  const struct {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"101 CRCs", verify(1, 101, 101)},
      {"count above 100 with a short payload", verify(1, 0xFFFF, 2)},
      {"count 2, three CRCs", verify(1, 2, 3)},
      {"count 3, two CRCs", verify(1, 3, 2)},
      {"length not 4 + 4n", verify(1, 1, 1, 2)},
      {"only the first field", Bytes{1, 0}},
      {"first block 0", verify(0, 1, 1)},
      {"past the end of the file", verify(0xFFFF, 2, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveRig r;
    r.s.options.resume = 1;
    r.s.options.allow_overwrite = 1;
    r.dir.write("OLD.BIN", std::string(40, 'o'));
    r.header("OLD.BIN", std::string(64, 'n'), 16);
    ASSERT_TRUE(r.s.incoming.file_open());
    r.replies();
    r.frame('V', c.payload);
    for (const fake::SentReply& reply : r.replies()) {
      EXPECT_TRUE(reply.code == 'Q' || reply.code == 'R') << "sent " << reply;
    }
    for (uint16_t n = 0; n <= 5; ++n) EXPECT_EQ(r.s.incoming.is_received(n), n == 0) << n;
    EXPECT_EQ(r.s.incoming.state.last_block, 0);
    EXPECT_EQ(r.s.incoming.state.file_skipped_bytes, 0);
    EXPECT_EQ(r.dir.read("OLD.BIN"), std::string(40, 'o'));
  }
}

// Headers that are turned down still book their sizes in the batch totals; a remote that
// announces file after file of nearly 2 GiB must not overflow them (32-bit signed).
// Known fault: enable once the totals saturate.
TEST(HostilePackets, RefusedHugeHeadersDoNotOverflowTheTotals) {
  ReceiveRig r;
  for (uint8_t n = 1; n <= 4; ++n) {
    FileHeader h = r.make_header("HUGE.BIN", 0x7FFF0000, 4096, n);
    h.block_count = 0;  // does not match the size: refused
    r.send_header(h);
    EXPECT_FALSE(r.s.incoming.file_open());
  }
  EXPECT_GT(r.s.totals.rx_done_bytes, 0);
  EXPECT_GT(r.s.totals.rx_skipped_bytes, 0);
}

}  // namespace
}  // namespace tandro
