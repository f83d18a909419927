/*
 * Converts file headers to and from their 46 bytes and works out where each block lies in the
 * file. The layout questions all rest on segment_of, which picks the block size in force at a
 * block; offset_of builds on it, and block_length and bytes_through use both once a file has been
 * resized. resize extends that layout and keeps block_count in step with it.
 */
#include "wire/file_header.h"

#include <cstring>

#include "wire/little_endian.h"

namespace tandro {

std::array<uint8_t, kFileHeaderSize> FileHeader::encode() const {
  std::array<uint8_t, kFileHeaderSize> out{};
  std::memcpy(out.data(), name.data(), kFileNameField);
  if (wide) {
    put32(&out[13], 0xFFFFFFFFu);
    put16(&out[17], 0xFFFF);
    const auto u = static_cast<uint64_t>(size);
    put32(&out[kWideSizeOffset], static_cast<uint32_t>(u));
    put32(&out[kWideSizeOffset + 4], static_cast<uint32_t>(u >> 32));
    put32(&out[kWideCountOffset], block_count);
  } else {
    put32(&out[13], static_cast<uint32_t>(size));
    put16(&out[17], static_cast<uint16_t>(block_count));
  }
  put16(&out[19], block_size);
  put16(&out[21], time);
  put16(&out[23], date);
  out[25] = file_number;
  return out;
}

FileHeader FileHeader::decode(const uint8_t* bytes, bool sizes) {
  FileHeader h;
  std::memcpy(h.name.data(), bytes, kFileNameField);
  h.size = static_cast<int32_t>(get32(bytes + 13));
  h.block_count = get16(bytes + 17);
  if (sizes && get32(bytes + 13) == 0xFFFFFFFFu && h.block_count == 0xFFFF) {
    h.wide = true;
    const uint64_t u = get32(bytes + kWideSizeOffset) | static_cast<uint64_t>(get32(bytes + kWideSizeOffset + 4)) << 32;
    h.size = static_cast<int64_t>(u);
    h.block_count = get32(bytes + kWideCountOffset);
  }
  h.block_size = get16(bytes + 19);
  h.time = get16(bytes + 21);
  h.date = get16(bytes + 23);
  h.file_number = bytes[25];
  return h;
}

uint16_t FileHeader::block_length(uint32_t n) const {
  if (!resized.empty()) {
    const BlockSegment s = segment_of(n);
    if (n != block_count) return s.size;
    return static_cast<uint16_t>(size - offset_of(n));
  }
  if (block_size == 0) return 0;
  // A file of 10000 bytes in blocks of 4096 leaves 1808 for block 3; a remainder of 0 means the
  // last block is full.
  const auto rest = static_cast<uint16_t>(static_cast<uint64_t>(size) % block_size);
  return (n == block_count && rest != 0) ? rest : block_size;
}

int64_t FileHeader::bytes_through(uint32_t n) const {
  if (n == 0) return 0;
  if (!resized.empty()) return offset_of(n) + block_length(n);
  return (static_cast<int64_t>(n) - 1) * block_size + block_length(n);
}

BlockSegment FileHeader::segment_of(uint32_t n) const {
  // Segments are stored with rising first blocks, so the first match from the back is the one in
  // force.
  for (auto s = resized.rbegin(); s != resized.rend(); ++s) {
    if (n >= s->first) return *s;
  }
  return BlockSegment{1, block_size, 0};
}

int64_t FileHeader::offset_of(uint32_t n) const {
  if (n == 0) return 0;
  const BlockSegment s = segment_of(n);
  return s.offset + static_cast<int64_t>(n - s.first) * s.size;
}

bool FileHeader::resize(uint16_t first, uint16_t new_size, int64_t offset) {
  // No segment can start beyond UINT16_MAX, so this yields the latest one, or the header's, whose
  // first block of 1 rules out resizing from block 1.
  const BlockSegment last = segment_of(UINT16_MAX);
  if (new_size == 0 || new_size > kMaxBlockSize || first <= last.first || first > block_count) return false;
  if (offset != offset_of(first) || offset >= size) return false;
  // Blocks before first keep their numbers. With 10000 bytes in blocks of 4096, going on at block
  // 2 with 1024 leaves 5904 bytes, 6 blocks, so the count becomes 1 + 6 = 7.
  const uint64_t count = first - 1u + blocks_for(size - offset, new_size);
  if (count > UINT16_MAX) return false;
  resized.push_back(BlockSegment{first, new_size, offset});
  block_count = static_cast<uint16_t>(count);
  return true;
}

uint64_t FileHeader::blocks_for(int64_t file_size, uint16_t size_of_block) {
  if (size_of_block == 0 || file_size <= 0) return 0;
  // Adding the remainder's block separately avoids the overflow that rounding up by addition could
  // cause near the largest size.
  return static_cast<uint64_t>(file_size / size_of_block) + (file_size % size_of_block != 0 ? 1 : 0);
}

}  // namespace tandro
