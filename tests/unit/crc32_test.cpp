/*
 * Checks the CRC against known values, across every split of a text, and against a plain
 * byte-by-byte version built here from the polynomial.
 */
#include "wire/crc32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace tandro {
namespace {

uint32_t crc_of(const char* text) {
  return crc32_block(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

TEST(Crc32, PublishedCheckValues) {
  // The result has no final inversion: it is the complement of the common CRC-32 of these digits,
  // 0xCBF43926.
  EXPECT_EQ(crc_of("123456789"), 0x340BC6D9u);  // CRC-32/JAMCRC
  EXPECT_EQ(crc_of("abc"), 0xCADBBE3Du);
}

TEST(Crc32, PiecesEqualTheWhole) {
  const char* text = "The quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t n = std::strlen(text);
  // Cuts 0 and n leave one piece empty, which must pass the running value through unchanged.
  for (size_t cut = 0; cut <= n; ++cut) {
    EXPECT_EQ(crc32_update(crc32_update(kCrc32Init, bytes, cut), bytes + cut, n - cut), crc32_block(bytes, n));
  }
}

// The CRC by its definition: one lookup per byte in the table that follows from the
// reflected polynomial.
uint32_t bytewise(uint32_t crc, const uint8_t* data, size_t length) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Low bit first: 128 shifts down to 1 in seven steps and the eighth yields 0xEDB88320, so
      // t[128] is the polynomial itself.
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return crc;
}

TEST(Crc32, AgreesWithTheBytewiseTableAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data(4200);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(x >> 24);
  }
  for (size_t offset : {0u, 1u, 3u, 7u}) {
    // Every length to 64, then 125, 186 and so on; the odd step keeps varying the remainder left
    // after whole words.
    for (size_t length = 1; length + offset <= data.size(); length += length < 64 ? 1 : 61) {
      ASSERT_EQ(crc32_block(data.data() + offset, length), bytewise(kCrc32Init, data.data() + offset, length))
          << offset << " " << length;
      // An arbitrary start value shows that the update depends on the state passed in.
      ASSERT_EQ(crc32_update(0x1234567u, data.data() + offset, length), bytewise(0x1234567u, data.data() + offset, length));
    }
  }
  EXPECT_EQ(crc32_update(0xABCDEF01u, data.data(), 0), 0xABCDEF01u);
}

}  // namespace
}  // namespace tandro
