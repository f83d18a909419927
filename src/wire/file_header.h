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
//
// A wide header (the "sizes" extension, wire/extensions.h), only between two ends that agreed
// it and only for a file the fields above cannot describe (2 GiB or more, or more than 65535
// blocks at any block size up to 4096):
//
//   offset  width  field
//   13      4      FFFFFFFFh: no size the plain wire can send, so an end that reads only the
//                  fields above refuses the header instead of taking a wrong file
//   17      2      FFFFh
//   19      2      block size of this file, 2..4094 (a wide 'D' head is 2 bytes longer)
//   26      8      file size in bytes, signed, 0..2^63-1
//   34      4      number of blocks: size / block size, rounded up, 1..2^32-1
//   38      8      zero
//
// The other fields are those of the plain header. Every data packet of a wide file carries a
// 32-bit block number, and so do the replies and VERIFY packets for it (wire/data_packet.h,
// wire/reply.h, wire/verify_packet.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/packet_codes.h"

namespace tandro {

inline constexpr size_t kFileHeaderSize = 46;
inline constexpr size_t kFileNameField = 13;
inline constexpr size_t kWideSizeOffset = 26;
inline constexpr size_t kWideCountOffset = 34;
static_assert(kWideCountOffset + 4 <= kFileHeaderSize);
// The largest block of a wide file: its 'D' head of 10 bytes and the block fill the largest
// payload of the plain wire.
inline constexpr uint16_t kMaxWideBlockSize = 4094;


// From block `first` on, blocks of `size` bytes starting at byte `offset` of the file.
struct BlockSegment {
  uint16_t first = 1;
  uint16_t size = 0;
  int64_t offset = 0;
};

struct FileHeader {
  std::array<uint8_t, kFileNameField> name{};
  int64_t size = 0;
  uint32_t block_count = 0;
  uint16_t block_size = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint8_t file_number = 0;
  std::vector<BlockSegment> resized;  // the segments after the header's, in order
  // Sent and taken in the wide layout above; its numbers travel in 32 bits.
  bool wide = false;

  std::array<uint8_t, kFileHeaderSize> encode() const;
  // 46 bytes. With `sizes` (both ends agreed the extension) a wide header is read as one;
  // without it the same bytes read as the plain wire reads them (a size of -1).
  static FileHeader decode(const uint8_t* bytes, bool sizes = false);

  // Length of block n (1..block_count): the block size, or what is left for the last one.
  uint16_t block_length(uint32_t n) const;
  // Bytes of blocks 1 to n: (n - 1) x block size + length(n); 0 for n = 0.
  int64_t bytes_through(uint32_t n) const;
  // The number of blocks a file of `size` bytes takes at `block_size`.
  static uint64_t blocks_for(int64_t size, uint16_t block_size);

  // The segment that holds block n (the header's when nothing was resized).
  BlockSegment segment_of(uint32_t n) const;
  // Where block n starts in the file.
  int64_t offset_of(uint32_t n) const;
  // Goes on with blocks of `size` from block `first`, which must start at `offset` of the
  // current layout, lie in the file, be past the latest segment's first block and not be
  // the first block of the file; the new block count must fit in 16 bits. Sets the block
  // count; false (and nothing changed) when any of that fails.
  bool resize(uint16_t first, uint16_t size, int64_t offset);
};

}  // namespace tandro
