#include "wire/fec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/random_bytes.h"

namespace tandro {
namespace {

std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  const std::string text = sim::random_bytes(n, seed);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Covered bytes followed by their parity and tag at `level`.
std::vector<uint8_t> coded_run(const FecCodec& codec, const std::vector<uint8_t>& covered, size_t level) {
  std::vector<uint8_t> run = covered;
  codec.append_parity(run, covered.data(), covered.size(), level);
  return run;
}

TEST(Fec, EveryCoveredLengthIsFoundAgainFromTheRunLength) {
  for (size_t level = 0; level < kFecLevels; ++level) {
    for (size_t m = 1; m <= kFecMaxCovered; ++m) {
      ASSERT_EQ(fec_covered_length(m + fec_added_bytes(m, level), level), m) << "level " << level;
    }
  }
  EXPECT_EQ(kFecMaxCovered + fec_added_bytes(kFecMaxCovered, kFecLevels - 1), kFecMaxCoded);
}

TEST(Fec, AppendsParityOfEachCodewordAndTheTag) {
  const FecCodec codec;
  const std::vector<uint8_t> covered = random_bytes(1035, 1);
  const std::vector<uint8_t> run = coded_run(codec, covered, 2);  // r = 8: 5 codewords
  ASSERT_EQ(fec_codewords(1035, 2), 5u);
  ASSERT_EQ(run.size(), 1035u + 5 * 8 + 2);
  EXPECT_EQ(run[run.size() - 2], 0xAA);
  EXPECT_EQ(run[run.size() - 1], 0x55);
}

TEST(Fec, ACleanRunPassesUnchanged) {
  const FecCodec codec;
  for (size_t length : {1u, 3u, 67u, 251u, 252u, 1035u, 4107u}) {
    for (size_t level = 0; level < kFecLevels; ++level) {
      const std::vector<uint8_t> covered = random_bytes(length, static_cast<uint32_t>(length + level));
      std::vector<uint8_t> run = coded_run(codec, covered, level);
      const std::optional<FecRepair> got = codec.repair(run.data(), run.size());
      ASSERT_TRUE(got) << length << " at level " << level;
      EXPECT_EQ(got->level, level);
      EXPECT_EQ(got->covered, length);
      EXPECT_EQ(got->repaired, 0);
      EXPECT_EQ(std::vector<uint8_t>(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(length)), covered);
    }
  }
}

// Byte surgery on a coded run of 1035 covered bytes (the CRC field and a 'D' of 1024 bytes):
// which hits the parity repairs and which it cannot.
TEST(Fec, RepairsWhatItsParityCoversAndRefusesTheRest) {
  struct Case {
    const char* what;
    size_t level;
    std::vector<size_t> hit;  // positions in the run whose byte is flipped
    bool repaired;
  };
  // At r = 8 (level 2) five codewords each repair 4 symbols; covered byte i is in codeword
  // i mod 5.
  const std::vector<Case> cases = {
      {"four symbols in one codeword", 2, {0, 5, 10, 15}, true},
      {"five symbols in one codeword", 2, {0, 5, 10, 15, 20}, false},
      {"four in each of the five", 2, {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 500, 501, 502, 503, 504, 900, 901, 902,
                                      903, 904}, true},
      {"a burst of 8 bytes at the lowest level", 0, {600, 601, 602, 603, 604, 605, 606, 607}, true},
      {"a burst of 20 bytes at r = 8", 2, {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314,
                                           315, 316, 317, 318, 319}, true},
      {"a burst of 21 bytes at r = 8", 2, {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314,
                                           315, 316, 317, 318, 319, 320}, false},
      {"parity bytes hit", 2, {1035, 1036, 1074}, true},
      {"the tag hit in three bits and a data byte", 2, {0}, true},
  };
  const FecCodec codec;
  const std::vector<uint8_t> covered = random_bytes(1035, 9);
  for (const Case& c : cases) {
    std::vector<uint8_t> run = coded_run(codec, covered, c.level);
    for (size_t at : c.hit) run[at] ^= 0x5A;
    if (std::string(c.what).starts_with("the tag")) {
      run[run.size() - 2] ^= 0x03;
      run[run.size() - 1] ^= 0x80;
    }
    const std::optional<FecRepair> got = codec.repair(run.data(), run.size());
    ASSERT_EQ(got.has_value(), c.repaired) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->repaired, c.hit.size()) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(run.begin(), run.begin() + 1035), covered) << c.what;
  }
}

TEST(Fec, ARunWithoutAReadableTagIsNotRepaired) {
  const FecCodec codec;
  const std::vector<uint8_t> covered = random_bytes(200, 3);
  std::vector<uint8_t> run = coded_run(codec, covered, 4);
  // Four bits off: no longer within reach of any tag (two tags differ in 8 bits or more).
  run[run.size() - 1] ^= 0x0F;
  EXPECT_FALSE(codec.repair(run.data(), run.size()));
  // A plain frame's run: its last two bytes are no tag, or the length fits no codewords.
  std::vector<uint8_t> plain = random_bytes(200, 4);
  plain[198] = 0x00;
  plain[199] = 0x00;
  EXPECT_FALSE(codec.repair(plain.data(), plain.size()));
  uint8_t tiny[2] = {kFecTags[0], static_cast<uint8_t>(~kFecTags[0])};
  EXPECT_FALSE(codec.repair(tiny, sizeof tiny));
  // One byte lost: the length no longer fits the level, or the codewords no longer agree.
  std::vector<uint8_t> shifted = coded_run(codec, covered, 4);
  shifted.erase(shifted.begin() + 50);
  EXPECT_FALSE(codec.repair(shifted.data(), shifted.size()));
}

TEST(Fec, TagsAreReadWithinThreeBits) {
  for (size_t level = 0; level < kFecLevels; ++level) {
    const uint8_t a = kFecTags[level];
    const uint8_t b = static_cast<uint8_t>(~a);
    EXPECT_EQ(fec_read_tag(a, b), level);
    EXPECT_EQ(fec_read_tag(a ^ 0x07, b), level);
    EXPECT_EQ(fec_read_tag(a ^ 0x01, b ^ 0x41), level);
    EXPECT_FALSE(fec_read_tag(a ^ 0x0F, b));
  }
}

}  // namespace
}  // namespace tandro
