#include "wire/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tandro {
namespace {

uint32_t crc_of(const char* text) {
  return crc32_block(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

TEST(Crc32, PublishedCheckValues) {
  EXPECT_EQ(crc_of("123456789"), 0x340BC6D9u);  // CRC-32/JAMCRC
  EXPECT_EQ(crc_of("abc"), 0xCADBBE3Du);
}

TEST(Crc32, PiecesEqualTheWhole) {
  const char* text = "The quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t n = std::strlen(text);
  for (size_t cut = 0; cut <= n; ++cut) {
    EXPECT_EQ(crc32_update(crc32_update(kCrc32Init, bytes, cut), bytes + cut, n - cut), crc32_block(bytes, n));
  }
}

}  // namespace
}  // namespace tandro
