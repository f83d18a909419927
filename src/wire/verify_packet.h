// The VERIFY packet ('V'): the CRC-32 of up to 100 blocks of the file being sent, with which
// a sender in resume mode lets the receiving end check the copy it already holds.
//
// VERIFY payload, little-endian, 4 + 4 x n bytes, at most 404:
//
//   offset  width  field
//   0       2      first block covered, from 1
//   2       2      n, the number of CRCs that follow, 0..100
//   4       4 x n  CRC-32 of blocks first .. first + n - 1, each over a whole block of the
//                  header's block size (a short last block padded with zero bytes)
//
// A packet with n below 100 is the sender's last for the file.
//
// For a wide file (the "sizes" extension, wire/file_header.h) the first block takes 32 bits:
// first (4), n (2), the CRCs: 6 + 4 x n bytes, at most 406. The receiver reads VERIFY
// packets in the layout of the header it accepted last.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tandro {

inline constexpr uint16_t kVerifyMaxCrcs = 100;
inline constexpr uint16_t kVerifyHeadBytes = 4;
inline constexpr uint16_t kVerifyMaxPayload = kVerifyHeadBytes + 4 * kVerifyMaxCrcs;
static_assert(kVerifyMaxPayload == 404);
inline constexpr uint16_t kVerifyWideHeadBytes = 6;
inline constexpr uint16_t kVerifyWideMaxPayload = kVerifyWideHeadBytes + 4 * kVerifyMaxCrcs;

// One VERIFY packet, decoded.
struct VerifyPacket {
  uint32_t first = 0;
  uint16_t count = 0;
  std::array<uint32_t, kVerifyMaxCrcs> crcs{};

  // Fills `out` (at least 4 + 4 x count bytes, 6 + 4 x count when `wide`) and returns the
  // payload length.
  uint16_t encode(uint8_t* out, bool wide = false) const;
  // Nothing when the length does not fit the count or the count is above 100.
  static std::optional<VerifyPacket> decode(const uint8_t* bytes, uint16_t length, bool wide = false);
};

}  // namespace tandro
