/*
 * Adds Reed-Solomon parity and a level tag to a run of bytes, and repairs such a run on receipt.
 * The codecs, one per parity level, are built once and then shared by both directions. Repair
 * works from the end of the run: the tag yields the level, level and length yield the covered
 * length, and only then can the codewords be gathered with the stride used for encoding.
 */
#include "wire/fec.h"

#include <algorithm>
#include <bit>
#include <new>

extern "C" {
#include <fec.h>
}

namespace tandro {
namespace {

constexpr int kSymbolBits = 8;
constexpr int kFieldPolynomial = 0x11D;
constexpr int kFirstRoot = 1;
constexpr int kPrimitive = 1;

}  // namespace

FecCodec::FecCodec() {
  for (size_t level = 0; level < kFecLevels; ++level) {
    rs_[level] = init_rs_char(kSymbolBits, kFieldPolynomial, kFirstRoot, kPrimitive, kFecParity[level], 0);
    if (rs_[level] == nullptr) throw std::bad_alloc();
  }
}

FecCodec::~FecCodec() {
  for (void* rs : rs_) {
    if (rs != nullptr) free_rs_char(rs);
  }
}

void FecCodec::append_parity(std::vector<uint8_t>& out, const uint8_t* covered, size_t length, size_t level) const {
  const size_t r = kFecParity[level];
  const size_t data = kFecSymbols - r;
  const size_t k = fec_codewords(length, level);
  std::array<uint8_t, kFecSymbols> word{};
  for (size_t j = 0; j < k; ++j) {
    // Codeword j holds bytes j, j + K, ...; it is right-aligned behind zeros (shortened).
    const size_t count = (length - j + k - 1) / k;
    const size_t lead = data - count;
    word.fill(0);
    for (size_t i = 0; i < count; ++i) word[lead + i] = covered[j + i * k];
    encode_rs_char(rs_[level], word.data(), word.data() + data);
    // covered may point into out, as it does for append_fec_frame, so the caller must have
    // reserved room: a reallocation here would leave it dangling for the next codeword.
    out.insert(out.end(), word.begin() + static_cast<std::ptrdiff_t>(data), word.end());
  }
  out.push_back(kFecTags[level]);
  out.push_back(static_cast<uint8_t>(~kFecTags[level]));
}

std::optional<FecRepair> FecCodec::repair(uint8_t* run, size_t length) const {
  if (length < kFecTagBytes + 1) return std::nullopt;
  const std::optional<size_t> level = fec_read_tag(run[length - 2], run[length - 1]);
  if (!level) return std::nullopt;
  const std::optional<size_t> covered = fec_covered_length(length, *level);
  if (!covered) return std::nullopt;
  const size_t r = kFecParity[*level];
  const size_t data = kFecSymbols - r;
  const size_t k = fec_codewords(*covered, *level);
  const uint8_t* parity = run + *covered;
  FecRepair result{*level, *covered, 0};
  std::array<uint8_t, kFecSymbols> word{};
  for (size_t j = 0; j < k; ++j) {
    // Rounds (covered - j) / k up, so the first codewords take the leftover bytes: 261 bytes at
    // level 0 give k = 2, with 131 bytes in codeword 0 and 130 in codeword 1.
    const size_t count = (*covered - j + k - 1) / k;
    const size_t lead = data - count;
    word.fill(0);
    for (size_t i = 0; i < count; ++i) word[lead + i] = run[j + i * k];
    for (size_t i = 0; i < r; ++i) word[data + i] = parity[j * r + i];
    // Without erasure positions the codec can correct r / 2 symbols per codeword, 2 at the lowest
    // level and 24 at the highest. On failure, earlier codewords have already been written back to
    // run.
    const int fixed = decode_rs_char(rs_[*level], word.data(), nullptr, 0);
    if (fixed < 0) return std::nullopt;
    // A correction inside the zeros of a shortened codeword means the word was not one of
    // ours: too many errors that happened to decode to some other codeword.
    for (size_t i = 0; i < lead; ++i) {
      if (word[i] != 0) return std::nullopt;
    }
    uint8_t changed = 0;
    for (size_t i = 0; i < count; ++i) {
      uint8_t& b = run[j + i * k];
      if (b != word[lead + i]) {
        b = word[lead + i];
        ++changed;
      }
    }
    // Parity symbols hit are repaired too; they count as repaired bytes of the frame.
    for (size_t i = 0; i < r; ++i) {
      // The parity in run stays as received; only the counts take note of the difference.
      if (parity[j * r + i] != word[data + i]) ++changed;
    }
    result.repaired = static_cast<uint16_t>(result.repaired + changed);
    result.worst = std::max(result.worst, changed);
  }
  return result;
}

std::optional<size_t> fec_read_tag(uint8_t first, uint8_t second) {
  for (size_t level = 0; level < kFecLevels; ++level) {
    // The cast drops the upper 24 bits that ~ sets in the promoted int; with them no tag would
    // come within the tolerance.
    const int distance = std::popcount(static_cast<unsigned>(first ^ kFecTags[level])) +
                         std::popcount(static_cast<unsigned>(second ^ static_cast<uint8_t>(~kFecTags[level])));
    if (distance <= kFecTagTolerance) return level;
  }
  return std::nullopt;
}

// Tries each codeword count until it agrees with the length left over. At level 0 a run of 267 has
// a body of 265: k = 1 leaves 261, which needs 2 codewords; k = 2 leaves 257, which fits. A body
// of 256 fits nothing: 252 needs 2 codewords, 248 only 1.
std::optional<size_t> fec_covered_length(size_t length, size_t level) {
  if (length < kFecTagBytes) return std::nullopt;
  const size_t body = length - kFecTagBytes;
  const size_t r = kFecParity[level];
  // m + r K(m) is strictly increasing in m, so at most one K fits.
  for (size_t k = 1; k * r < body; ++k) {
    const size_t m = body - k * r;
    if (fec_codewords(m, level) == k) return m;
    if (fec_codewords(m, level) < k) break;
  }
  return std::nullopt;
}

}  // namespace tandro
