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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/packet_codes.h"

namespace tandro {

inline constexpr size_t kFileHeaderSize = 46;
inline constexpr size_t kFileNameField = 13;


struct FileHeader {
  std::array<uint8_t, kFileNameField> name{};
  int32_t size = 0;
  uint16_t block_count = 0;
  uint16_t block_size = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint8_t file_number = 0;

  std::array<uint8_t, kFileHeaderSize> encode() const;
  static FileHeader decode(const uint8_t* bytes);  // 46 bytes

  // Length of block n (1..block_count): the block size, or what is left for the last one.
  uint16_t block_length(uint16_t n) const;
  // Bytes of blocks 1 to n: (n - 1) x block size + length(n); 0 for n = 0.
  int32_t bytes_through(uint16_t n) const;
  // The number of blocks a file of `size` bytes takes at `block_size`.
  static uint32_t blocks_for(int64_t size, uint16_t block_size);
};

}  // namespace tandro
