// The resize extension (wire/extensions.h, bit 5): the block size changes within a file.
//
// Between two ends that agreed it, the sender may go on with another block size from a
// block of its choosing. It says so in a resize packet ('B', 15 bytes, little-endian):
//
//   offset  width  field
//   0       1      file number (the header's)
//   1       4      first block n of the new size: the block numbers go on, n is one past the
//                  last block sent so far
//   5       2      block size from block n on, kMinResizeBlock..4096
//   7       8      offset in the file of block n's first byte: the bytes of blocks 1 to n-1
//
// Blocks below n keep their places and sizes; block n + i holds the bytes from offset +
// i x size, the last block what is left. A file's layout is thus a list of segments (the
// header's block size from block 1, then one per resize), and its block count follows from
// the last one.
//
// The CRC of a resize packet runs over the code letter 'B' and then its payload (its CRC
// start is kResizeCrcStart), so that another packet whose code letter was hit into 'B' fails
// it. Once a file has been resized, the CRC of every data packet of the file ('D', 'E', 'F')
// also covers the latest segment: it starts from resized_crc_start(start, n, size), where
// start is what it would be otherwise. A receiver that missed the resize packet thus finds
// every data packet after it damaged, and asks for the block it expects, instead of writing
// a block of the new size where a block of the old one belongs. The sender puts the resize
// packet again in front of every data packet it sends until a block sent after it has been
// acknowledged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tandro {

inline constexpr size_t kResizePacketSize = 15;
inline constexpr uint16_t kMinResizeBlock = 32;

struct ResizePacket {
  uint8_t file_number = 0;
  uint32_t first_block = 0;
  uint16_t block_size = 0;
  uint64_t offset = 0;

  std::array<uint8_t, kResizePacketSize> encode() const;
  static ResizePacket decode(const uint8_t* bytes);  // kResizePacketSize bytes
};

// The CRC start of a resize packet: the CRC of the code letter 'B'.
uint32_t resize_crc_start();
// A data packet's CRC start once its file was resized, with the latest segment: `start`
// continued over first block (4 bytes) and block size (2 bytes), little-endian.
uint32_t resized_crc_start(uint32_t start, uint32_t first_block, uint16_t block_size);

}  // namespace tandro
