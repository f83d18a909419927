// Crash recovery on the receiving side: VERIFY packets compared with the local copy, the
// decision (resume at the first differing block, or identical), the damaged and the
// nonsensical packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/crc32.h"
#include "receive/handshake.h"
#include "wire/ready_packet.h"
#include "receive/recovery.h"
#include "receive_fake.h"

namespace tandro {
namespace {

using fake::ReceiveRig;
using fake::Replies;

// The smallest block size that is verified at all.
constexpr uint16_t kBlock = kMinVerifyBlockSize;

std::string pattern(size_t size, char salt = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26 + salt) % 26);
  return s;
}

// The VERIFY payload a sender of `content` builds for blocks first .. first + n - 1.
std::vector<uint8_t> verify_payload(const std::string& content, uint16_t first, uint16_t n) {
  VerifyPacket p;
  p.first = first;
  p.count = n;
  for (uint16_t i = 0; i < n; ++i) {
    std::string block(kBlock, '\0');
    const size_t at = static_cast<size_t>(first + i - 1) * kBlock;
    if (at < content.size()) block.replace(0, std::min<size_t>(kBlock, content.size() - at), content.substr(at, kBlock));
    p.crcs[i] = crc32_block(reinterpret_cast<const uint8_t*>(block.data()), kBlock);
  }
  std::vector<uint8_t> out(kVerifyMaxPayload);
  out.resize(p.encode(out.data()));
  return out;
}

// A receiving end in resume mode that holds `local` as FILE.BIN and is offered `remote`.
struct Resumed : ReceiveRig {
  Resumed(const std::string& local, const std::string& remote) {
    s.options.resume = 1;
    s.options.allow_overwrite = 1;
    s.options.log_path = "dsz.log";
    dir.write("FILE.BIN", local);
    header("FILE.BIN", remote, kBlock);
    replies();
    text();
  }
  // Sends the VERIFY packets a sender would, 100 blocks each.
  void verify_all() {
    const uint16_t count = sent.block_count;
    for (uint32_t first = 1; first <= count; first += 100) {
      verify(static_cast<uint16_t>(first), static_cast<uint16_t>(std::min<uint32_t>(100, count - first + 1)));
    }
  }
  void verify(uint16_t first, uint16_t n) { frame('V', verify_payload(content, first, n)); }
  bool held(uint16_t n) const { return s.incoming.state.blocks.holds(n); }
};

TEST(Recovery, ResumesAtTheFirstDifferingBlock) {
  // 300 blocks, identical in the first 250: the third packet decides.
  const std::string remote = pattern(300 * kBlock);
  std::string local = remote.substr(0, 250 * kBlock) + pattern(50 * kBlock, 3);
  Resumed r(local, remote);
  r.verify(1, 100);
  r.verify(101, 100);
  EXPECT_EQ(r.replies(), Replies{});
  r.verify(201, 100);
  EXPECT_EQ(r.replies(), (Replies{{'S', 251}}));
  const std::string t = r.text();
  EXPECT_NE(t.find("Verify blocks 201 to 300"), std::string::npos) << t;
  EXPECT_NE(t.find("\rCrash recovery at block 251\r\n"), std::string::npos) << t;
  for (uint16_t n : {1, 100, 250}) EXPECT_TRUE(r.held(n)) << n;
  EXPECT_FALSE(r.held(251));
  const IncomingFile& f = r.s.incoming.state;
  EXPECT_EQ(f.reply_errors, 0);
  EXPECT_EQ(f.last_block, 250);
  EXPECT_EQ(f.highest_block, 250);
  EXPECT_EQ(f.file_skipped_bytes, 250 * kBlock);
  EXPECT_EQ(r.s.totals.rx_skipped_bytes, 250 * kBlock);

  // The sender goes on from 251, as blocks in sequence.
  for (uint16_t n = 251; n <= 300; ++n) r.block('D', n);
  r.signal('C');
  EXPECT_EQ(r.dir.read("FILE.BIN"), remote);
  EXPECT_EQ(r.s.completion.files_received, 1);
  EXPECT_EQ(r.dir.read("dsz.log").substr(0, 2), "H ");
}

TEST(Recovery, IdenticalBlocksAfterTheDifferingOneAreMarkedToo) {
  const std::string remote = pattern(300 * kBlock);
  std::string local = remote;
  local[250 * kBlock + 3] ^= 0x20;  // block 251 only
  Resumed r(local, remote);
  r.verify_all();
  EXPECT_EQ(r.replies(), (Replies{{'S', 251}}));
  for (uint16_t n = 252; n <= 300; ++n) ASSERT_TRUE(r.held(n)) << n;
  r.block('D', 251);
  r.signal('C');
  EXPECT_EQ(r.dir.read("FILE.BIN"), remote);
  EXPECT_EQ(r.s.completion.files_received, 1);
}

TEST(Recovery, IdenticalCopiesAreClosedWithoutResending) {
  struct Case {
    const char* what;
    std::string local;
  } cases[] = {
      {"same", pattern(250 * kBlock + 5)},
      // The last block of the copy reads as the sender's, padded with zeros.
      {"longer, zeros after the end", pattern(250 * kBlock + 5) + std::string(kBlock - 5, '\0')},
      {"longer by whole blocks", pattern(250 * kBlock + 5) + std::string(kBlock - 5, '\0') + pattern(3 * kBlock)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string remote = pattern(250 * kBlock + 5);
    Resumed r(c.local, remote);
    r.verify_all();
    EXPECT_EQ(r.replies(), (Replies{{'K', 0}}));
    EXPECT_NE(r.text().find("\rFiles are identical!\r\n"), std::string::npos);
    EXPECT_EQ(r.s.totals.rx_skipped_bytes, static_cast<int32_t>(remote.size()));
    r.signal('C');
    EXPECT_EQ(r.dir.read("FILE.BIN"), remote);
    EXPECT_EQ(r.s.completion.files_received, 1);
    const std::string t = r.text();
    EXPECT_EQ(t.find("received OK"), std::string::npos) << t;
    EXPECT_EQ(r.dir.read("dsz.log").substr(0, 9), "H  64005 ");
  }
}

TEST(Recovery, ShortOrDifferentCopiesResumeWhereTheyStopAgreeing) {
  const std::string remote = pattern(30 * kBlock + 5);
  struct Case {
    const char* what;
    std::string local;
    uint16_t resume_at;
  } cases[] = {
      {"empty", "", 1},
      {"shorter, cut inside block 12", remote.substr(0, 11 * kBlock + 3), 12},
      {"shorter, ends with block 11", remote.substr(0, 11 * kBlock), 12},
      {"longer, other bytes after the end", remote + "tail", 31},
      {"different from block 1", pattern(30 * kBlock + 5, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resumed r(c.local, remote);
    r.verify_all();
    EXPECT_EQ(r.replies(), (Replies{{'S', c.resume_at}}));
    EXPECT_EQ(r.s.totals.rx_skipped_bytes, static_cast<int32_t>((c.resume_at - 1) * kBlock));
    for (uint16_t n = c.resume_at; n <= 31; ++n) r.block('D', n);
    r.signal('C');
    EXPECT_EQ(r.dir.read("FILE.BIN"), remote);
  }
}

TEST(Recovery, ProgressLine) {
  Resumed r(pattern(200 * kBlock), pattern(200 * kBlock));
  r.verify(1, 100);
  EXPECT_EQ(r.text(), "\rVerify blocks 1 to 100" + std::string(12, '.') + "\r");
  r.verify(7, 1);
  EXPECT_EQ(r.text(), "\rVerify blocks 7\r");
}

TEST(Recovery, DamagedPacketAsksForTheVerificationAgain) {
  Resumed r(pattern(10 * kBlock), pattern(10 * kBlock));
  const auto p = verify_payload(r.content, 1, 10);
  auto f = encode_frame('V', p.data(), p.size(), false);
  ReceiveRig::hit_last_byte(f);
  r.raw(f);
  EXPECT_EQ(r.text(), "\rBad VERIFY CRC\r\n");
  const auto frames = r.sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].second.size(), kReadyPacketSize);
  const uint8_t flags = ReadyPacket::decode(frames[0].second.data()).flags1;
  EXPECT_EQ(flags & (kReadyResumeReply | kReadyResumeVerify), kReadyResumeReply | kReadyResumeVerify);
  EXPECT_FALSE(r.held(1));
  r.verify(1, 10);
  EXPECT_EQ(r.replies(), (Replies{{'K', 0}}));

  // More than 100 CRCs do not fit the area the payload is read into: the CRC check fails.
  Resumed big(pattern(120 * kBlock), pattern(120 * kBlock));
  VerifyPacket p101;
  p101.first = 1;
  p101.count = 100;
  std::vector<uint8_t> bytes(kVerifyMaxPayload + 4);
  p101.encode(bytes.data());
  bytes[2] = 101;
  big.frame('V', bytes);
  EXPECT_EQ(big.text(), "\rBad VERIFY CRC\r\n");
  EXPECT_FALSE(big.held(1));

  // Outside resume mode nobody is verifying: a data packet whose code was hit into a 'V'
  // (longer than any VERIFY, so its CRC check fails) draws no resume reply.
  ReceiveRig plain;
  plain.header("PLAIN.BIN", pattern(4096), 1024);
  plain.replies();
  plain.text();
  plain.frame('V', plain.data_payload('F', 1));
  EXPECT_EQ(plain.text(), "\rBad VERIFY CRC\r\n");
  EXPECT_EQ(plain.replies(), Replies{});
}

TEST(Recovery, WithNoFileOpen) {
  // Before the first header of the run: the remote is asked to start the file again.
  ReceiveRig fresh;
  fresh.frame('V', verify_payload(pattern(kBlock), 1, 1));
  EXPECT_EQ(fresh.replies(), (Replies{{'P', 0}}));
  EXPECT_NE(fresh.text().find("Restarting file (4)\r\n"), std::string::npos);

  // After a file (number 0, as the 256th file of a run is) was received and closed: ignored.
  ReceiveRig after;
  after.header("ZERO.BIN", pattern(kBlock), kBlock, 0);
  after.block('D', 1);
  after.signal('C');
  after.replies();
  after.text();
  after.frame('V', verify_payload(after.content, 1, 1));
  EXPECT_EQ(after.replies(), Replies{});
  EXPECT_EQ(after.text(), "");
}

TEST(Recovery, PacketsNoConformingSenderSendsAreIgnored) {
  const std::string content = pattern(120 * kBlock);
  auto with_count = [&](uint16_t first, uint16_t n, uint16_t claimed) {
    auto p = verify_payload(content, first, n);
    p[2] = static_cast<uint8_t>(claimed);
    p[3] = static_cast<uint8_t>(claimed >> 8);
    return p;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"count above 100", with_count(1, 100, 101)},
      {"count far above 100", with_count(1, 100, 0xFFFF)},
      {"count longer than the payload", with_count(1, 3, 4)},
      {"count shorter than the payload", with_count(1, 3, 2)},
      {"shorter than its head", {1, 0, 0}},
      {"first block 0", with_count(0, 1, 1)},
      {"past the last block", verify_payload(content, 101, 21)},
      {"wrapping past 65535", verify_payload(content, 65535, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resumed r(content, content);
    r.frame('V', c.payload);
    EXPECT_EQ(r.replies(), Replies{});
    EXPECT_EQ(r.text(), "");
    for (uint16_t n = 1; n <= 120; ++n) ASSERT_FALSE(r.held(n)) << n;
    EXPECT_FALSE(r.s.incoming.state.verify_mismatch_seen);
  }
}

TEST(Recovery, IgnoredWhileAWideGapIsOpen) {
  Resumed r(pattern(20 * kBlock), pattern(20 * kBlock));
  IncomingFile& f = r.s.incoming.state;
  f.first_missing = 3;
  f.last_block = 503;
  r.verify(1, 20);
  EXPECT_EQ(r.replies(), Replies{});
  EXPECT_EQ(r.text(), "");
  f.last_block = 502;
  r.verify(1, 20);
  EXPECT_NE(r.text().find("Verify blocks 1 to 20"), std::string::npos);
}

TEST(Recovery, AfterADamagedPacketTheDecisionWaitsForTheNewPass) {
  // Packet 1 is damaged; packets 2 and 3, already on the way, would resume the file at
  // 251 with blocks 1-100 unchecked. The sender goes over the file again; that pass decides.
  const std::string remote = pattern(300 * kBlock);
  Resumed r(remote.substr(0, 250 * kBlock), remote);
  const auto p1 = verify_payload(r.content, 1, 100);
  auto damaged = encode_frame('V', p1.data(), p1.size(), false);
  ReceiveRig::hit_last_byte(damaged);
  r.raw(damaged);
  r.verify(101, 100);
  r.verify(201, 100);
  const Replies first_pass = r.replies();
  ASSERT_EQ(first_pass.size(), 1u);
  EXPECT_EQ(first_pass[0].code, 'Q') << "the request to verify again";
  EXPECT_EQ(r.text().find("Crash recovery"), std::string::npos);
  r.verify_all();
  EXPECT_EQ(r.replies(), (Replies{{'S', 251}}));
  EXPECT_EQ(r.s.totals.rx_skipped_bytes, 250 * kBlock);
}

TEST(Recovery, ALostPacketIsNeverTakenAsIdentical) {
  // The packet of blocks 1-100 never arrives: the copy cannot count as whole, and the
  // file resumes at the first block not checked.
  const std::string data = pattern(250 * kBlock);
  Resumed r(data, data);
  r.verify(101, 100);
  r.verify(201, 50);
  EXPECT_EQ(r.replies(), (Replies{{'S', 1}}));
  EXPECT_NE(r.text().find("\rCrash recovery at block 1\r\n"), std::string::npos);
  EXPECT_EQ(r.s.totals.rx_skipped_bytes, 0);
}

TEST(Recovery, AGapOpenedBeforeTheDecisionIsFilledByTheIdenticalBlocks) {
  // A reply hit into a damaged data packet, seen while the file waits for its VERIFY
  // packets, opens a gap; the identical blocks fill it, and the file completes as it would
  // have without that packet.
  struct Case {
    const char* what;
    uint16_t identical;  // blocks the local copy shares with the sender's file
    Replies decision;
  } cases[] = {
      {"whole copy identical", 10, {{'K', 0}}},
      {"resumed after block 5", 5, {{'S', 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string remote = pattern(10 * kBlock);
    Resumed r(remote.substr(0, c.identical * kBlock), remote);
    r.damaged('D', 2);
    EXPECT_EQ(r.replies(), (Replies{{'N', 2}}));
    r.verify_all();
    EXPECT_EQ(r.replies(), c.decision);
    for (uint16_t n = static_cast<uint16_t>(c.identical + 1); n <= 10; ++n) r.block('D', n);
    Replies acks;
    for (uint16_t n = static_cast<uint16_t>(c.identical + 1); n <= 10; ++n) acks.push_back({'A', n});
    EXPECT_EQ(r.replies(), acks) << "no SEEK back to a block already held";
    r.signal('C');
    const std::string t = r.text();
    EXPECT_EQ(t.find("incomplete"), std::string::npos) << t;
    EXPECT_EQ(r.dir.read("FILE.BIN"), remote);
    EXPECT_EQ(r.s.completion.files_received, 1);
    EXPECT_EQ(r.dir.read("dsz.log").substr(0, 2), "H ");
  }
}

// A remote that holds nothing of a file in the download directory and guesses at it: one
// header per guess and one VERIFY of one block with a guessed CRC (a wrong guess draws a
// SEEK, a right one nothing). Blocks under 256 bytes are never verified, and three files
// whose verification failed before any block matched turn verification off for the run.
TEST(Recovery, AGuessingRemoteLearnsNoMoreThanThreeGuesses) {
  ReceiveRig r;
  r.s.options.resume = 1;
  r.s.options.allow_overwrite = 1;
  r.s.options.log_path = "dsz.log";
  const std::string secret = pattern(4 * kBlock, 5);
  r.dir.write("SECRET.TXT", secret);
  uint8_t number = 1;
  // Announces SECRET.TXT in blocks of block_size and sends one VERIFY of block 2 whose CRC is
  // the right one or not; returns the resume reply ('v' verify, 'f' fresh) and the other
  // replies, as "v S1" (a wrong guess resumes the file at block 1, the first not held), and
  // ends the file.
  auto probe = [&](uint16_t block_size, bool right, bool match_first = false) {
    r.header("SECRET.TXT", std::string(secret.size(), 'x'), block_size, number++);
    std::string got;
    for (const auto& [code, payload] : r.sent_frames()) {
      if ((code == 'Q' || code == 'R') && payload.size() == kReadyPacketSize) {
        got += ReadyPacket::decode(payload.data()).flags1 & kReadyResumeVerify ? "v" : "f";
      }
    }
    VerifyPacket p;
    p.first = match_first ? 1 : 2;
    p.count = match_first ? 2 : 1;
    const auto crc = [&](uint16_t n) {
      return crc32_block(reinterpret_cast<const uint8_t*>(secret.data()) + (n - 1) * block_size, block_size);
    };
    if (match_first) p.crcs[0] = crc(1);
    p.crcs[p.count - 1] = right ? crc(2) : crc(2) ^ 1u;
    std::vector<uint8_t> bytes(kVerifyMaxPayload);
    bytes.resize(p.encode(bytes.data()));
    r.frame('V', bytes);
    for (const auto& reply : r.replies()) got += std::string(" ") + reply.code + std::to_string(reply.block);
    r.signal('C');
    r.replies();
    return got;
  };

  // Blocks of 2: answered as for a file we do not have, and the VERIFY draws nothing.
  EXPECT_EQ(probe(2, false), "f");
  EXPECT_EQ(probe(255, false), "f");
  EXPECT_EQ(probe(kBlock, true), "v");
  EXPECT_EQ(probe(kBlock, false), "v S1");
  EXPECT_EQ(probe(kBlock, false), "v S1");
  // A copy that matches from block 1 is a real resume and does not count.
  EXPECT_EQ(probe(kBlock, false, true), "v S2");
  EXPECT_EQ(r.text().find("Verification off"), std::string::npos);
  EXPECT_EQ(probe(kBlock, false), "v S1");
  const std::string shown = r.text();
  EXPECT_NE(shown.find("Verification off for the rest of the run: 3 files failed it\r\n"), std::string::npos)
      << shown;
  EXPECT_NE(r.dir.read("dsz.log").find("\r\n! verification off for the rest of the run"), std::string::npos)
      << r.dir.read("dsz.log");
  // From here on nothing is verified, right guess or wrong.
  EXPECT_EQ(probe(kBlock, false), "f");
  EXPECT_EQ(probe(kBlock, true), "f");
  EXPECT_EQ(r.dir.read("SECRET.TXT"), secret) << "never written by the probes";
}

}  // namespace
}  // namespace tandro
