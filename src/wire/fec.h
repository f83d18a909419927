// Forward error correction of data frames: Reed-Solomon parity over a frame's bytes,
// interleaved across the frame, and the tag that tells the receiver how much parity it has.
//
// What the parity covers is the frame's content as it stands before substitution (frame.h):
// the CRC field, then the payload. The sender appends, in this order,
//
//   parity   K x r bytes: the parity of K interleaved Reed-Solomon codewords, codeword 0
//            first, each codeword's r parity bytes in the order the codec yields them;
//   tag      2 bytes: the level's tag byte and its complement (kFecTags).
//
// and the frame goes with the whole run (CRC field, payload, parity, tag) substituted as
// usual. Covering the bytes before substitution keeps the codewords' symbols one to one with
// the values the receiver takes out of the frame: a bit error that turns one value into
// another is one symbol error, whatever escape it sits in. A hit that makes or breaks an
// escape (a value becoming 1Eh, or the 1Eh of an escape becoming something else) shifts
// every later byte by one and is beyond repair, as is a hit that makes an STX or a
// terminator; such frames stay damaged and are asked for again, as today.
//
// Codewords: with the level's r parity symbols per codeword and m covered bytes, K =
// ceil(m / (255 - r)). Covered byte i belongs to codeword i mod K, so neighbouring bytes lie
// in different codewords and a burst of b bytes costs each codeword at most ceil(b / K)
// symbols. A codeword of d < 255 - r data bytes is a shortened code: the codec sees it as
// 255 - r - d zero bytes followed by its data, then its parity. The code is the one over
// GF(256) with field polynomial x^8 + x^4 + x^3 + x^2 + 1 (11Dh), first consecutive root 1,
// primitive element 1 (libfec's init_rs_char(8, 0x11d, 1, 1, r, 0)).
//
// The tag bytes are codewords of the extended Hamming (8,4) code, so two tags differ in at
// least 8 of their 16 bits: the receiver takes the nearest tag within 3 bits. From the tag's
// r and the number n of bytes taken out of the frame, m is the one length with
// m + r * ceil(m / (255 - r)) = n - 2.
//
// Nothing here touches the line; FecCodec holds the codec's tables and is read-only once
// built, so one per end suffices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tandro {

inline constexpr size_t kFecSymbols = 255;  // symbols of a whole codeword
inline constexpr size_t kFecTagBytes = 2;
inline constexpr size_t kFecLevels = 8;
// Parity symbols per codeword at each level, lowest first.
inline constexpr std::array<uint8_t, kFecLevels> kFecParity = {4, 6, 8, 12, 16, 24, 32, 48};
// The first tag byte of each level; the second is its complement.
inline constexpr std::array<uint8_t, kFecLevels> kFecTags = {0x87, 0x99, 0xAA, 0x2D, 0x33, 0xB4, 0x4B, 0xCC};
// At most this many bits of a tag may be hit for it to be read.
inline constexpr int kFecTagTolerance = 3;

// The number of codewords for `covered` bytes at level `level`.
constexpr size_t fec_codewords(size_t covered, size_t level) {
  const size_t data = kFecSymbols - kFecParity[level];
  return (covered + data - 1) / data;
}
// What the level adds to a frame of `covered` bytes: parity and tag.
constexpr size_t fec_added_bytes(size_t covered, size_t level) {
  return fec_codewords(covered, level) * kFecParity[level] + kFecTagBytes;
}

// The largest run a data frame can carry with parity: CRC field (at most 4), the largest
// payload, the most parity.
inline constexpr size_t kFecMaxCovered = 4 + 4104;
inline constexpr size_t kFecMaxCoded = kFecMaxCovered + fec_added_bytes(kFecMaxCovered, kFecLevels - 1);
static_assert(kFecMaxCoded == 5070);

// What repair found.
struct FecRepair {
  size_t level = 0;
  size_t covered = 0;         // bytes of CRC field and payload at the start of the run
  uint16_t repaired = 0;      // symbols the codec changed
  uint8_t worst = 0;          // the most it changed in one codeword
};

class FecCodec {
 public:
  FecCodec();
  ~FecCodec();
  FecCodec(const FecCodec&) = delete;
  FecCodec& operator=(const FecCodec&) = delete;

  // Appends the parity and the tag of `covered` bytes (1 to kFecMaxCovered) at `level`.
  void append_parity(std::vector<uint8_t>& out, const uint8_t* covered, size_t length, size_t level) const;

  // Repairs in place a run of `length` bytes taken out of a frame (covered bytes, parity,
  // tag). Nothing when the run has no tag that can be read, has a length no covered length
  // fits, or holds a codeword beyond repair; then `run` may have been changed.
  std::optional<FecRepair> repair(uint8_t* run, size_t length) const;

 private:
  std::array<void*, kFecLevels> rs_{};
};

// The level whose tag lies within kFecTagTolerance bits of these two bytes.
std::optional<size_t> fec_read_tag(uint8_t first, uint8_t second);

// The covered length m of a run of `length` bytes at `level`; nothing when none fits.
std::optional<size_t> fec_covered_length(size_t length, size_t level);

}  // namespace tandro
