/*
 * Feeds encoded reply frames to a sending session and checks what is left in session.events: the
 * pending ACK, NAK and SEEK block numbers, where 0 means nothing pending. Frames go in through the
 * line and the receiver, so length, CRC, file number and block range are tested along with the
 * recording. Rejected replies must leave the three numbers at 0 and are told apart by the text
 * shown and the frames sent back.
 */
#include "transmit/replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transmit_fixture.h"

namespace tandro {
namespace {

using test::Bytes;
using test::frame_of;
using test::reply_frame;

// A session sending file 3 of 20 blocks, fed reply frames.
struct ReplyFixture : test::TransmitFixture {
  ReplyFixture() {
    session.outgoing.header.file_number = 3;
    session.outgoing.header.block_count = 20;
  }
  void feed(const Bytes& frame) {
    line().queue(frame);
    session.receiver.poll_receive();
  }
  // The default file number matches the one the constructor sets, so these replies pass the file
  // check.
  void feed_all(uint8_t code, const std::vector<uint16_t>& blocks, uint8_t file = 3) {
    for (uint16_t b : blocks) feed(reply_frame(code, file, b));
  }
  Replies& r() { return session.replies; }
};

TEST(Replies, RecordsKeepTheHighestAckAndTheLowestNakAndSeek) {
  ReplyFixture f;
  f.feed_all('A', {5, 3, 7});
  f.feed_all('N', {9, 4, 6});
  f.feed_all('S', {12, 8, 10});
  EXPECT_EQ(f.session.events.pending_ack, 7);
  EXPECT_EQ(f.session.events.pending_nak, 4);
  EXPECT_EQ(f.session.events.pending_seek, 8);

  // Once taken, a late lower ACK is recorded as it is.
  f.session.events.pending_ack = 0;
  // 5 is below the 7 seen earlier, yet it is kept: the comparison is only with the value still
  // pending.
  f.feed_all('A', {5});
  EXPECT_EQ(f.session.events.pending_ack, 5);
  EXPECT_TRUE(f.frames().empty()) << "handlers never answer a good reply";
}

TEST(Replies, BlockNumbersOutsideTheFileAreIgnored) {
  ReplyFixture f;
  f.feed_all('A', {0, 21, 65535});
  f.feed_all('N', {0, 21});
  f.feed_all('S', {0, 65535});
  EXPECT_EQ(f.session.events.pending_ack, 0);
  EXPECT_EQ(f.session.events.pending_nak, 0);
  EXPECT_EQ(f.session.events.pending_seek, 0);
  // The last block is still in range, so the accepted numbers run from 1 to 20 inclusive.
  f.feed_all('A', {20});
  EXPECT_EQ(f.session.events.pending_ack, 20);
}

TEST(Replies, LongNakTakesItsFirstThreeBytes) {
  ReplyFixture f;
  f.session.outgoing.header.file_number = 2;
  Bytes long_nak(41, 0x55);
  long_nak[0] = 2;
  long_nak[1] = 9;
  long_nak[2] = 0;
  f.feed(frame_of('M', long_nak));
  EXPECT_EQ(f.session.events.pending_nak, 9);
  // The plain 3-byte form is accepted under 'M' too. Block 7 is below the pending 9, so the
  // lowest-NAK rule lets it show.
  f.feed(frame_of('M', Bytes{2, 7, 0}));
  EXPECT_EQ(f.session.events.pending_nak, 7);
}

TEST(Replies, WrongLengthOrDamageCountsAsCrcFailure) {
  struct Case {
    const char* what;
    Bytes frame;
    const char* message;
  };
  Bytes long_nak(41, 0);
  long_nak[0] = 3;
  long_nak[1] = 9;
  // The two block bytes differ, so the 258 in the message also proves the low byte comes first;
  // swapped, they would give 513.
  Bytes damaged = reply_frame('S', 3, 0x0102);
  damaged[2] ^= 0x01;  // a CRC byte
  // The number in parentheses is read from payload bytes 1 and 2 even though the frame is refused,
  // with absent bytes as 0: {3, 4} gives 4, and 42 bytes of 3 give 0x0303, or 771.
  const Case cases[] = {
      {"41 bytes in 'N'", frame_of('N', long_nak), "Bad NAK CRC (9)\r\n"},
      {"2 bytes in 'A'", frame_of('A', Bytes{3, 4}), "Bad ACK CRC (4)\r\n"},
      {"4 bytes in 'A'", frame_of('A', Bytes{3, 4, 0, 0}), "Bad ACK CRC (4)\r\n"},
      {"2 bytes in 'M'", frame_of('M', Bytes{3, 4}), "Bad NAK CRC (4)\r\n"},
      {"42 bytes in 'M'", frame_of('M', Bytes(42, 3)), "Bad NAK CRC (771)\r\n"},
      {"no payload in 'S'", frame_of('S', Bytes{}), "Bad SEEK CRC (0)\r\n"},
      {"damaged CRC", damaged, "Bad SEEK CRC (258)\r\n"},
  };
  for (const Case& c : cases) {
    ReplyFixture f;
    f.feed(c.frame);
    EXPECT_NE(f.text().find(c.message), std::string::npos) << c.what << ": " << f.text();
    EXPECT_EQ(f.session.events.pending_ack + f.session.events.pending_nak + f.session.events.pending_seek, 0) << c.what;
  }
}

TEST(Replies, RepliesForOtherFiles) {
  struct Case {
    uint8_t code;
    uint8_t file;
    const char* message;  // null: dropped silently
    const char* restart;
  } cases[] = {
      {'A', 4, "Bad ACK batch 4 3 (6)\r\n", "Restarting file (1)\r\n"},
      {'N', 4, "Bad NAK batch 4 3 (6)\r\n", "Restarting file (2)\r\n"},
      {'S', 200, "Bad SEEK batch 200 3 (6)\r\n", "Restarting file (3)\r\n"},
      {'A', 2, nullptr, nullptr},
      {'S', 0, nullptr, nullptr},
  };
  // File 3 is being sent: higher numbers, even 200, draw a restart request, lower ones nothing.
  for (const Case& c : cases) {
    ReplyFixture f;
    f.feed(reply_frame(c.code, c.file, 6));
    const std::string& shown = f.text();
    if (c.message != nullptr) {
      EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
      EXPECT_NE(shown.find(c.restart), std::string::npos) << shown;
      EXPECT_EQ(f.codes(), "P");
    } else {
      EXPECT_EQ(shown.find("Bad"), std::string::npos) << shown;
      EXPECT_EQ(f.codes(), "");
    }
    // Block 6 is within the file's 20, so only the file number keeps it from being recorded.
    EXPECT_EQ(f.session.events.pending_ack + f.session.events.pending_nak + f.session.events.pending_seek, 0);
  }
}

}  // namespace
}  // namespace tandro
