// Compressed blocks: the codec's round trip with and without a prefix, the sender's
// refusal of what does not get shorter, the receiver's refusal of anything it cannot decode
// to exactly the block (at every cut and byte change, under the sanitizers), the history of
// blocks, and the line cost of a run; then a receiving end fed compressed blocks, some of
// them before the blocks they refer to.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "receive_fake.h"
#include "support/random_bytes.h"
#include "wire/compressed_block.h"
#include "wire/extensions.h"

namespace tandro {
namespace {

std::string text_of(size_t n) {
  std::string out;
  for (uint32_t i = 0; out.size() < n; ++i) {
    out += "line " + std::to_string(i * 7919 % 1000) + ": the block coder reads block " + std::to_string(i) +
           " and sends it\n";
  }
  out.resize(n);
  return out;
}

const uint8_t* bytes_of(const std::string& s, size_t at = 0) { return reinterpret_cast<const uint8_t*>(s.data()) + at; }

// A history holding blocks 1..count of `file` in blocks of `size`.
BlockHistory history_of(const std::string& file, size_t size, uint32_t count) {
  BlockHistory h;
  for (uint32_t n = 1; n <= count; ++n) h.store(n, bytes_of(file, (n - 1) * size), size);
  return h;
}

TEST(CompressedBlock, RoundTripsAloneAndWithItsPrefix) {
  const std::string file = text_of(8 * 1024);
  const BlockHistory history = history_of(file, 1024, 7);
  BlockCompressor c;
  BlockDecompressor d;
  std::vector<uint8_t> out(1024);
  for (uint8_t prefix : {0, 1, 7}) {
    const std::vector<uint8_t> packed = c.compress(bytes_of(file, 7 * 1024), 1024, 8, prefix, history);
    ASSERT_FALSE(packed.empty());
    EXPECT_LT(packed.size(), 1024u);
    EXPECT_EQ(packed[0], prefix);
    ASSERT_TRUE(d.decompress(packed.data(), packed.size(), 8, history, out.data(), out.size())) << int{prefix};
    EXPECT_EQ(std::memcmp(out.data(), bytes_of(file, 7 * 1024), 1024), 0);
  }
  // The prefix pays: text that repeats its earlier blocks goes much shorter with them.
  const size_t alone = c.compress(bytes_of(file, 7 * 1024), 1024, 8, 0, history).size();
  const size_t with = c.compress(bytes_of(file, 7 * 1024), 1024, 8, 7, history).size();
  EXPECT_LT(with, alone);
  // The sender asks for no more than it holds: a prefix it lacks leaves the block alone.
  EXPECT_EQ(history.held_before(8), 7);
  EXPECT_EQ(c.compress(bytes_of(file, 7 * 1024), 1024, 8, 7, BlockHistory{})[0], 0);
}

TEST(CompressedBlock, WhatDoesNotGetShorterIsNotCompressed) {
  BlockCompressor c;
  const std::string noise = sim::random_bytes(4096, 5);
  EXPECT_TRUE(c.compress(bytes_of(noise), noise.size(), 1, 0, BlockHistory{}).empty());
  // Too short to gain anything from a frame.
  EXPECT_TRUE(c.compress(bytes_of(std::string("aaaaa")), 5, 1, 0, BlockHistory{}).empty());
}

TEST(CompressedBlock, TheReceiverDecodesNothingButTheWholeBlock) {
  const std::string file = text_of(4 * 1024);
  const BlockHistory history = history_of(file, 1024, 3);
  BlockCompressor c;
  const std::vector<uint8_t> packed = c.compress(bytes_of(file, 3 * 1024), 1024, 4, 3, history);
  ASSERT_FALSE(packed.empty());
  BlockDecompressor d;
  std::vector<uint8_t> out(4096);
  // The prefix missing, another block's number, a history of another file.
  EXPECT_FALSE(d.decompress(packed.data(), packed.size(), 4, history_of(file, 1024, 2), out.data(), 1024));
  EXPECT_FALSE(d.decompress(packed.data(), packed.size(), 3, history, out.data(), 1024));
  // A block longer or shorter than the frame decodes to.
  EXPECT_FALSE(d.decompress(packed.data(), packed.size(), 4, history, out.data(), 1023));
  EXPECT_FALSE(d.decompress(packed.data(), packed.size(), 4, history, out.data(), 1025));
  // A prefix count above the largest.
  std::vector<uint8_t> wrong = packed;
  wrong[0] = kMaxPrefixBlocks + 1;
  EXPECT_FALSE(d.decompress(wrong.data(), wrong.size(), 4, history, out.data(), 1024));
  // Every cut; every byte changed: never more than the block written, never a crash, and
  // what still decodes has the block's length.
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    EXPECT_FALSE(d.decompress(packed.data(), cut, 4, history, out.data(), 1024)) << cut;
  }
  for (size_t at = 1; at < packed.size(); ++at) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      wrong = packed;
      wrong[at] ^= flip;
      std::vector<uint8_t> bounded(1024);
      d.decompress(wrong.data(), wrong.size(), 4, history, bounded.data(), bounded.size());
    }
  }
}

TEST(CompressedBlock, TheHistoryHoldsEachSlotsLatestBlockOnly) {
  constexpr uint32_t kSlots = BlockHistory::kHistorySlots;
  const std::string file = text_of((kSlots + 9) * 64);
  BlockHistory h = history_of(file, 64, kSlots + 8);
  // Blocks 9 .. kSlots+8 are held; a prefix reaches back kMaxPrefixBlocks at most.
  EXPECT_EQ(h.held_before(kSlots + 9), kMaxPrefixBlocks);
  std::vector<uint8_t> out;
  EXPECT_FALSE(h.prefix(10, 2, out));  // block 8 went out of its slot with block kSlots+8
  EXPECT_TRUE(h.prefix(12, 2, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), file.substr(9 * 64, 128));
  // A block stored again far behind takes the slot of a later one, which is then missing.
  h.store(8, bytes_of(file, 7 * 64), 64);
  EXPECT_EQ(h.held_before(kSlots + 9), 0);
  EXPECT_EQ(h.held_before(kSlots + 8), kMaxPrefixBlocks);
  // The prefix is bounded in bytes too, at both ends, and never reaches before block 1.
  const std::string big = text_of(9 * 4096);
  const BlockHistory big_history = history_of(big, 4096, 8);
  EXPECT_EQ(big_history.held_before(9), kPrefixBytes / 4096);
  out.clear();
  EXPECT_FALSE(big_history.prefix(9, kPrefixBytes / 4096 + 1, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(history_of(big, 4096, 2).held_before(3), 2);
  h.clear();
  EXPECT_EQ(h.held_before(12), 0);
}

TEST(CompressedBlock, TheLineCostCountsEveryEscape) {
  const struct {
    std::vector<uint8_t> run;
    size_t bytes;
  } cases[] = {
      {{}, 0},
      {{'a', 'b'}, 2},
      {{0x02, 0x11, 0x13, 0x1B, 0x1E}, 10},
      {{0x18, 0x18, 0x18}, 5},  // the second and third of a run of Control-X
      {{0x18, 'a', 0x18}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(line_bytes(c.run.data(), c.run.size()), c.bytes);
}

// A receiving end that agreed compression, fed blocks compressed as a sender would.
struct CompressedRig : fake::ReceiveRig {
  CompressedRig() { s.extensions.take_remote(kExtSupported); }
  BlockHistory sent_history;
  BlockCompressor compressor;

  std::vector<uint8_t> packed_block(uint16_t n, uint8_t prefix) {
    const size_t start = static_cast<size_t>(n - 1) * sent.block_size;
    const size_t length = std::min<size_t>(sent.block_size, content.size() - start);
    std::vector<uint8_t> packed = compressor.compress(bytes_of(content, start), length, n, prefix, sent_history);
    sent_history.store(n, bytes_of(content, start), length);
    return packed;
  }
  void packed(uint16_t n, uint8_t prefix, bool damage_frame = false) {
    std::vector<uint8_t> p{sent.file_number, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    p.insert(p.end(), kDefaultSet.begin(), kDefaultSet.end());
    std::vector<uint8_t> data = packed_block(n, prefix);
    ASSERT_FALSE(data.empty());
    if (damage_frame) data.erase(data.end() - 2, data.end());  // cut short: it cannot decode
    exchange_block(data.data(), data.size(), kDefaultSet);
    p.insert(p.end(), data.begin(), data.end());
    frame('D', p);
  }
  std::string received() const {
    std::ifstream in(dir.path() + "/C.TXT", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST(CompressedBlock, AReceiverWritesTheBlocksItDecodesAndAsksForTheRest) {
  CompressedRig r;
  r.header("C.TXT", text_of(3 * 512 + 100), 512);
  r.replies();
  r.packed(1, 0);
  r.packed(2, 1);
  EXPECT_EQ(r.replies(), (fake::Replies{{'A', 1}, {'A', 2}}));
  // Intact on the line but not decodable (a changed frame that passed the CRC): asked for.
  r.packed(3, 2, true);
  EXPECT_EQ(r.replies(), (fake::Replies{{'N', 3}}));
  r.packed(3, 0);
  r.block('D', 4);
  r.signal('C');
  EXPECT_EQ(r.received(), r.content);
}

TEST(CompressedBlock, BlocksWhosePrefixIsLostWaitForItAndAreTakenWithIt) {
  CompressedRig r;
  r.header("C.TXT", text_of(5 * 512), 512);
  r.replies();
  r.packed(1, 0);
  r.packed_block(2, 1);  // block 2 lost on the line
  r.packed(3, 2);
  r.packed(4, 3);
  // Only the lost block is asked for, once; the two after it wait for it.
  EXPECT_EQ(r.replies(), (fake::Replies{{'A', 1}, {'N', 2}}));
  r.block('D', 2);
  EXPECT_EQ(r.replies(), (fake::Replies{{'A', 2}, {'A', 3}, {'A', 4}}));
  r.packed(5, 4);
  r.signal('C');
  EXPECT_EQ(r.replies(), (fake::Replies{{'A', 5}}));
  EXPECT_EQ(r.received(), r.content);
}

TEST(CompressedBlock, APlainPeersShortBlockIsDamageAsBefore) {
  fake::ReceiveRig r;  // nothing agreed
  r.header("C.TXT", text_of(512), 512);
  r.replies();
  BlockCompressor c;
  std::vector<uint8_t> data = c.compress(bytes_of(r.content), 512, 1, 0, BlockHistory{});
  std::vector<uint8_t> p{1, 1, 0};
  p.insert(p.end(), kDefaultSet.begin(), kDefaultSet.end());
  exchange_block(data.data(), data.size(), kDefaultSet);
  p.insert(p.end(), data.begin(), data.end());
  r.frame('D', p);
  EXPECT_EQ(r.replies(), (fake::Replies{{'N', 1}}));
}

}  // namespace
}  // namespace tandro
