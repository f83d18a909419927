// The file header: the payload of an 'O' packet, 46 bytes, little-endian.
//
//   offset  width  field
//   0       13     file name (name and extension, no directory), NUL-terminated when shorter;
//                  the receiver uses at most the first 12 characters
//   13      4      file size in bytes, signed
//   17      2      number of blocks: size / block size, rounded up (0 for an empty file)
//   19      2      block size of this file, 2..4096
//   21      2      file time, DOS packed: bits 0-4 seconds/2, 5-10 minutes, 11-15 hours
//   23      2      file date, DOS packed: bits 0-4 day, 5-8 month, 9-15 years since 1980
//   25      1      file number: the sender's count of files opened in this run (wraps)
//   26      20     zero
//
// Block n (from 1) holds bytes (n-1) x block size up to n x block size - 1; the last block
// holds what is left.
//
// Between two ends that agreed the resize extension (wire/resize.h) the block size may change
// within the file: `resized` lists, in order, the segments added after the header's. They
// are no part of the header's 46 bytes; block_count then follows from the last of them, and
// block_length and bytes_through place every block by the segment that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/packet_codes.h"

namespace tandro {

inline constexpr size_t kFileHeaderSize = 46;
inline constexpr size_t kFileNameField = 13;


// From block `first` on, blocks of `size` bytes starting at byte `offset` of the file.
struct BlockSegment {
  uint16_t first = 1;
  uint16_t size = 0;
  int64_t offset = 0;
};

struct FileHeader {
  std::array<uint8_t, kFileNameField> name{};
  int32_t size = 0;
  uint16_t block_count = 0;
  uint16_t block_size = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint8_t file_number = 0;
  std::vector<BlockSegment> resized;  // the segments after the header's, in order

  std::array<uint8_t, kFileHeaderSize> encode() const;
  static FileHeader decode(const uint8_t* bytes);  // 46 bytes

  // Length of block n (1..block_count): the block size, or what is left for the last one.
  uint16_t block_length(uint16_t n) const;
  // Bytes of blocks 1 to n: (n - 1) x block size + length(n); 0 for n = 0.
  int32_t bytes_through(uint16_t n) const;
  // The number of blocks a file of `size` bytes takes at `block_size`.
  static uint32_t blocks_for(int64_t size, uint16_t block_size);

  // The segment that holds block n (the header's when nothing was resized).
  BlockSegment segment_of(uint16_t n) const;
  // Where block n starts in the file.
  int64_t offset_of(uint16_t n) const;
  // Goes on with blocks of `size` from block `first`, which must start at `offset` of the
  // current layout, lie in the file, be past the latest segment's first block and not be
  // the first block of the file; the new block count must fit in 16 bits. Sets the block
  // count; false (and nothing changed) when any of that fails.
  bool resize(uint16_t first, uint16_t size, int64_t offset);
};

}  // namespace tandro
