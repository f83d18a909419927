// The VERIFY packets of the sending side: how many, what each covers and carries, what the
// outgoing side shows, and where the verification ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "wire/crc32.h"
#include "receive/recovery.h"
#include "transmit_fixture.h"

namespace tandro {
namespace {

using test::Frame;
using test::TransmitFixture;

constexpr uint16_t kBlock = 64;

// The i / 97 term breaks the 256-byte cycle of i * 31. Without it blocks 1 and 5 would hold the
// same bytes, and a CRC taken from the wrong one could pass.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + i / 97);
  return s;
}

// Opens a file for sending and collects the VERIFY packets that follow. The block size and the
// buffer budget are set before the file is opened.
struct Verifying {
  explicit Verifying(const std::string& data) : data(data) {
    f.session.options.block_size = kBlock;
    // A window of four blocks, so that reading moves it along the file.
    f.session.run_context.buffer_budget = 4 * kBlock;
    EXPECT_EQ(f.session.outgoing.open_outgoing_file(f.dir.write("V.BIN", data)), 0);
    // Drops the frames sent by the opening, since batch() expects nothing but 'V' frames.
    f.new_frames();
    f.p.console.text.clear();
  }
  // One call; the VERIFY packets it sent.
  bool batch(uint16_t first, std::vector<VerifyPacket>* sent, std::vector<size_t>* lengths = nullptr) {
    // True means that the verification is over; after false the tests call again with the first
    // block raised by 100.
    const bool done = f.session.verify.send_verify_batch(first);
    for (const Frame& fr : f.new_frames()) {
      EXPECT_EQ(fr.code, 'V');
      EXPECT_TRUE(fr.good);
      const auto p = VerifyPacket::decode(fr.payload.data(), static_cast<uint16_t>(fr.payload.size()));
      EXPECT_TRUE(p.has_value()) << fr.payload.size();
      // A payload that does not decode has failed the test already; its length is still recorded,
      // but it adds nothing to sent.
      if (p) sent->push_back(*p);
      if (lengths) lengths->push_back(fr.payload.size());
    }
    return done;
  }
  // The CRC a receiver holding the same file computes for block n.
  uint32_t crc_of(uint16_t n) const {
    std::string block(kBlock, '\0');
    const size_t at = static_cast<size_t>(n - 1) * kBlock;
    // Blocks count from 1, and n must lie within the file. A short last block keeps the zeros
    // behind its data: with 249 * 64 + 10 bytes, block 250 gets 10 bytes of data and 54 zeros.
    block.replace(0, std::min<size_t>(kBlock, data.size() - at), data.substr(at, kBlock));
    return crc32_block(reinterpret_cast<const uint8_t*>(block.data()), kBlock);
  }
  // Hands over the console text and clears it, so each search sees only what came since the last
  // call.
  std::string text() {
    std::string t = f.p.console.text;
    f.p.console.text.clear();
    return t;
  }

  std::string data;
  TransmitFixture f;
};

TEST(VerifySender, CoversTheFileInPacketsOf100) {
  // 250 blocks, the last one short: it goes padded with zeros.
  Verifying v(pattern(249 * kBlock + 10));
  std::vector<VerifyPacket> sent;
  std::vector<size_t> lengths;
  EXPECT_FALSE(v.batch(1, &sent, &lengths));
  EXPECT_NE(v.text().find("Verify blocks 1 to 100"), std::string::npos);
  EXPECT_FALSE(v.batch(101, &sent, &lengths));
  EXPECT_NE(v.text().find("Verify blocks 101 to 200"), std::string::npos);
  EXPECT_TRUE(v.batch(201, &sent, &lengths));
  EXPECT_NE(v.text().find("Verify blocks 201 to 250"), std::string::npos);
  // A packet is 4 bytes of head and 4 for each CRC: 4 + 4 * 100 = 404, and 4 + 4 * 50 = 204 for
  // the rest.
  EXPECT_EQ(lengths, (std::vector<size_t>{404, 404, 204}));
  ASSERT_EQ(sent.size(), 3u);
  for (const VerifyPacket& p : sent) {
    for (uint16_t i = 0; i < p.count; ++i) ASSERT_EQ(p.crcs[i], v.crc_of(static_cast<uint16_t>(p.first + i))) << p.first + i;
  }
  EXPECT_EQ(sent[2].first, 201);
  EXPECT_EQ(sent[2].count, 50);
}

TEST(VerifySender, ExactlyOneHundredBlocks) {
  Verifying v(pattern(100 * kBlock));
  std::vector<VerifyPacket> sent;
  // A full packet returns false even when it ends with the file's last block; the call that starts
  // one past it finds the end.
  EXPECT_FALSE(v.batch(1, &sent));
  EXPECT_TRUE(v.batch(101, &sent));  // nothing left: no packet
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].count, 100);
}

TEST(VerifySender, SmallFiles) {
  {
    Verifying v(pattern(5));
    std::vector<VerifyPacket> sent;
    std::vector<size_t> lengths;
    EXPECT_TRUE(v.batch(1, &sent, &lengths));
    EXPECT_EQ(lengths, (std::vector<size_t>{8}));
    const std::string t = v.text();
    EXPECT_NE(t.find("Verify blocks 1\r"), std::string::npos) << t;
    EXPECT_EQ(sent.at(0).crcs[0], v.crc_of(1));
  }
  {
    Verifying v("");
    std::vector<VerifyPacket> sent;
    EXPECT_TRUE(v.batch(1, &sent));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(v.text(), "");
  }
}

TEST(VerifySender, ProgressDots) {
  // One dot for each eight whole blocks: 12 blocks give one, 100 give twelve.
  for (const auto& [blocks, dots] : {std::pair{7, 0}, {8, 1}, {12, 1}, {16, 2}, {100, 12}}) {
    Verifying v(pattern(static_cast<size_t>(blocks) * kBlock));
    std::vector<VerifyPacket> sent;
    v.batch(1, &sent);
    const std::string t = v.text();
    EXPECT_EQ(static_cast<int>(std::count(t.begin(), t.end(), '.')), dots) << blocks << ": " << t;
  }
}

TEST(VerifySender, ABlockThatCannotBeReadEndsTheVerification) {
  Verifying v(pattern(150 * kBlock));
  // The file shrinks to 30 blocks after its header went out.
  ASSERT_EQ(truncate((v.f.dir / "V.BIN").c_str(), 30 * kBlock), 0);
  std::vector<VerifyPacket> sent;
  std::vector<size_t> lengths;
  EXPECT_TRUE(v.batch(1, &sent, &lengths));
  // The CRCs gathered before the unreadable block 31 still go out, in one packet of 124 bytes.
  EXPECT_EQ(lengths, (std::vector<size_t>{4 + 4 * 30}));
  EXPECT_EQ(sent.at(0).first, 1);
}

}  // namespace
}  // namespace tandro
