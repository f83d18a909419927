// The reply payload of ACK ('A'), NAK ('N') and SEEK ('S'): 3 bytes, little-endian.
//
//   offset  width  field
//   0       1      file number of the file being received (the header's)
//   1       2      block number, at most the file's block count
//
// 'M', the long NAK, carries up to 41 bytes whose first 3 have this layout.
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
inline constexpr size_t kLongNakMax = 41;

struct Reply {
  uint8_t file_number = 0;
  uint16_t block = 0;

  std::array<uint8_t, kReplySize> encode() const {
    return {file_number, static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)};
  }
  static Reply decode(const uint8_t* bytes) {
    return {bytes[0], static_cast<uint16_t>(bytes[1] | (bytes[2] << 8))};
  }
};

}  // namespace tandro
