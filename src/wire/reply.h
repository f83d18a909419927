// The reply payload of ACK ('A'), NAK ('N') and SEEK ('S'): 3 bytes, little-endian.
//
//   offset  width  field
//   0       1      file number of the file being received (the header's)
//   1       2      block number, at most the file's block count
//
// 'M', the long NAK, carries up to 41 bytes whose first 3 have this layout.
//
// Replies for a wide file (the "sizes" extension, wire/file_header.h) carry the block number
// in 32 bits: file number (1), block number (4), 5 bytes ('M': its first 5 bytes). Each end
// reads replies in the layout of the file they answer: the sender, that of its current
// outgoing file; so a reply of the other layout (one for an earlier file that crossed the
// new header) has the wrong length and counts as damaged.
//
// Between two ends that agreed the "empty" extension (wire/extensions.h), an ACK of block 0
// answers the header of an empty file: the receiver holds it. The plain wire never sends a
// reply for block 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tandro {

inline constexpr size_t kReplySize = 3;
inline constexpr size_t kWideReplySize = 5;
inline constexpr size_t kLongNakMax = 41;

struct Reply {
  uint8_t file_number = 0;
  uint32_t block = 0;

  // Fills `out` (at least 5 bytes); returns the payload length, 3 or 5 (`wide`).
  size_t encode(uint8_t* out, bool wide = false) const {
    out[0] = file_number;
    for (size_t i = 0; i < (wide ? 4u : 2u); ++i) out[1 + i] = static_cast<uint8_t>(block >> (8 * i));
    return wide ? kWideReplySize : kReplySize;
  }
  std::array<uint8_t, kReplySize> encode() const {
    std::array<uint8_t, kWideReplySize> out{};
    encode(out.data());
    return {out[0], out[1], out[2]};
  }
  static Reply decode(const uint8_t* bytes, bool wide = false) {
    uint32_t block = static_cast<uint32_t>(bytes[1] | (bytes[2] << 8));
    if (wide) block |= static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
    return {bytes[0], block};
  }
};

}  // namespace tandro
