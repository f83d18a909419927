/*
 * Checks how a file header re-cuts the rest of a file into blocks of another size, and how that
 * change is encoded in a packet and bound into the CRCs. The tests build a header with uniform
 * blocks, call resize with a block number, the new size and the byte offset of that block, then
 * read the layout back. Block numbers count from 1, and each accepted resize adds a segment that
 * starts past the latest one.
 */
#include "wire/resize.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire/crc32.h"
#include "wire/file_header.h"

namespace tandro {
namespace {

// The count is derived from the size, with a short last block included: 10000 bytes at 1024 give
// nine full blocks and one of 784, so 10.
FileHeader header(int32_t size, uint16_t block_size) {
  FileHeader h;
  h.size = size;
  h.block_size = block_size;
  h.block_count = static_cast<uint16_t>(FileHeader::blocks_for(size, block_size));
  return h;
}

TEST(Resize, BlocksKeepTheirPlacesAcrossSegments) {
  // 10000 bytes in blocks of 1024; from block 4 on in blocks of 256, from block 20 on in
  // blocks of 2048.
  FileHeader h = header(10000, 1024);
  ASSERT_EQ(h.block_count, 10);
  ASSERT_TRUE(h.resize(4, 256, 3072));
  EXPECT_EQ(h.block_count, 3 + 28) << "6928 bytes left: 27 blocks of 256 and one of 16";
  // Blocks 4 to 19 are the 16 blocks of 256 after byte 3072, so block 20 starts at 7168.
  ASSERT_TRUE(h.resize(20, 2048, 3072 + 16 * 256));
  EXPECT_EQ(h.block_count, 19 + 2) << "2832 bytes left: one block of 2048 and one of 784";
  struct Case {
    uint16_t n;
    int64_t offset;
    uint16_t length;
  };
  // The cases sit on both sides of each segment border (3 and 4, 19 and 20) and on the short last
  // block.
  for (const Case& c : std::vector<Case>{{1, 0, 1024}, {3, 2048, 1024}, {4, 3072, 256}, {19, 6912, 256},
                                         {20, 7168, 2048}, {21, 9216, 784}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(h.offset_of(c.n), c.offset);
    EXPECT_EQ(h.block_length(c.n), c.length);
    EXPECT_EQ(h.bytes_through(c.n), c.offset + c.length);
  }
  EXPECT_EQ(h.bytes_through(h.block_count), 10000);
  EXPECT_EQ(h.bytes_through(0), 0);
}

TEST(Resize, ALayoutTheTwoEndsCannotShareIsRefused) {
  struct Case {
    const char* what;
    uint16_t first;
    uint16_t size;
    int64_t offset;
  };
  // Each row breaks one rule. Block 4 starts at 3 * 1024 = 3072, so 3000 does not fit; 100000
  // bytes make 98 blocks, so block 99 does not exist; size 1 from block 2 on would need 98976 more
  // blocks, too many for a 16-bit count.
  for (const Case& c : std::vector<Case>{
           {"the first block", 1, 256, 0},
           {"an offset that is not the block's", 4, 256, 3000},
           {"past the file", 99, 256, 98 * 1024},
           {"size 0", 4, 0, 3072},
           {"above 4096", 4, 8192, 3072},
           {"more than 65535 blocks", 2, 1, 1024},
       }) {
    SCOPED_TRACE(c.what);
    FileHeader h = header(100000, 1024);
    EXPECT_FALSE(h.resize(c.first, c.size, c.offset));
    // A refusal must leave the header as it was, with no segment recorded and the old count.
    EXPECT_TRUE(h.resized.empty());
    EXPECT_EQ(h.block_count, 98);
  }
  FileHeader h = header(10000, 1024);
  ASSERT_TRUE(h.resize(5, 512, 4096));
  EXPECT_FALSE(h.resize(5, 256, 4096)) << "not past the latest segment";
  EXPECT_FALSE(h.resize(3, 256, 2048)) << "behind the latest segment";
}

TEST(Resize, PacketLayout) {
  const ResizePacket p{7, 0x0102, 256, 0x0000000300000400};
  const auto bytes = p.encode();
  const std::array<uint8_t, kResizePacketSize> expected = {7, 0x02, 0x01, 0, 0, 0x00, 0x01, 0x00,
                                                            0x04, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  const ResizePacket back = ResizePacket::decode(bytes.data());
  EXPECT_EQ(back.file_number, 7);
  EXPECT_EQ(back.first_block, 0x0102u);
  EXPECT_EQ(back.block_size, 256);
  EXPECT_EQ(back.offset, 0x0000000300000400u);

  // The code letter and the latest segment are bound into the CRCs.
  const uint8_t b = 'B';
  EXPECT_EQ(resize_crc_start(), crc32_update(kCrc32Init, &b, 1));
  // The block number goes in as four bytes and the size as two, low byte first; the offset is not
  // part of it.
  const uint8_t tag[6] = {0x02, 0x01, 0, 0, 0x00, 0x01};
  EXPECT_EQ(resized_crc_start(kCrc32Init, 0x0102, 256), crc32_update(kCrc32Init, tag, 6));
}

}  // namespace
}  // namespace tandro
