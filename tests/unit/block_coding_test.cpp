#include "wire/data_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wire/frame.h"

namespace tandro {
namespace {

using Bytes = std::vector<uint8_t>;

ValueCounts counts_of(const Bytes& data) { return count_values(data.data(), data.size()); }

// A packet area holding `data` as the block, the rest of the area zero.
struct Area {
  explicit Area(const Bytes& data) {
    bytes.fill(0);
    std::memcpy(bytes.data() + kDataHeadD, data.data(), data.size());
  }
  Bytes payload(const DataPacket& p) const {
    return Bytes(bytes.begin() + static_cast<long>(p.offset), bytes.begin() + static_cast<long>(p.offset + p.length));
  }
  std::array<uint8_t, kDataAreaSize> bytes;
};

Bytes printable_block(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x20 + i % 95);
  return b;
}

TEST(BlockCoding, ExchangeSwapsSpecialsAndSubstitutes) {
  Bytes data = {0x02, 0x82, 0x41};
  exchange_block(data.data(), data.size(), kDefaultSet);
  EXPECT_EQ(data, (Bytes{0x82, 0x02, 0x41}));

  Bytes all(256);
  for (int v = 0; v < 256; ++v) all[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  Bytes coded = all;
  const SubstitutionSet set = {0x00, 0x01, 0x7F, 0xFE, 0xFF};
  exchange_block(coded.data(), coded.size(), set);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(coded[kSpecialValues[k]], set[k]);
    EXPECT_EQ(coded[set[k]], kSpecialValues[k]);
  }
  decode_data_block(coded.data(), coded.size(), set);
  EXPECT_EQ(coded, all);
}

TEST(BlockCoding, FreshChoiceOfSet) {
  struct Case {
    const char* what;
    Bytes block;
    SubstitutionSet expected;
  };
  Bytes with_9e = printable_block(200);
  with_9e[10] = 0x9E;
  Bytes crowded = printable_block(300);  // the starting values all occur; 00h-04h do not
  for (uint8_t v : {0x9E, 0x82, 0x9B, 0x91, 0x93}) crowded.push_back(v);
  const Case cases[] = {
      {"printable bytes keep the default set", printable_block(1024), kDefaultSet},
      {"9Eh present, no 00h: slot 2 takes 00h, slot 3 keeps 82h", with_9e, {0x91, 0x93, 0x00, 0x82, 0x9B}},
      {"every starting value used: lowest free values in slot order 2,3,4,0,1", crowded,
       {0x04, 0x05, 0x00, 0x01, 0x03}},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_substitution_set(counts_of(c.block)), c.expected) << c.what;
}

TEST(BlockCoding, FreshSetIsValidAndTakesTheRarestValues) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes block(1 + rng() % 4096);
    const int spread = 1 + static_cast<int>(rng() % 255);
    for (auto& b : block) b = static_cast<uint8_t>(rng() % static_cast<unsigned>(spread) + rng() % 2);
    const ValueCounts counts = counts_of(block);
    const SubstitutionSet set = choose_substitution_set(counts);
    ASSERT_TRUE(is_valid_set(set));
    // Each slot, in filling order, holds a value of the smallest count among those left.
    std::array<bool, 256> taken{};
    for (uint8_t s : kSpecialValues) taken[s] = true;
    for (size_t slot : {2u, 3u, 4u, 0u, 1u}) {
      for (int v = 0; v < 256; ++v) {
        if (!taken[static_cast<size_t>(v)]) {
          ASSERT_LE(counts[set[slot]], counts[static_cast<size_t>(v)]);
        }
      }
      taken[set[slot]] = true;
    }
  }
}

// Codes a run of blocks and reports the packet codes, as the transmitter would send them.
std::string codes_for(BlockCodingState& state, const std::vector<std::pair<uint16_t, Bytes>>& blocks, bool subst,
                      bool minimal) {
  std::string out;
  for (const auto& [number, data] : blocks) {
    Area a(data);
    out.push_back(static_cast<char>(
        encode_data_packet(state, a.bytes.data(), 1, number, static_cast<uint16_t>(data.size()), subst, minimal).code));
  }
  return out;
}

TEST(BlockCoding, PacketChoiceUnderMinimalBlocks) {
  const Bytes plain = printable_block(1024);
  Bytes five = plain, six = plain;
  for (int i = 0; i < 5; ++i) five[static_cast<size_t>(i)] = 0x91;  // default substitutes in it
  for (int i = 0; i < 6; ++i) six[static_cast<size_t>(i)] = 0x91;

  BlockCodingState state;
  // First block of the run is out of sequence: 'D'. Five substitutes keep the set ('F'),
  // six force a new one ('E'), which the next plain block keeps.
  EXPECT_EQ(codes_for(state, {{1, plain}, {2, plain}, {3, five}, {4, six}, {5, plain}}, true, true), "DFFEF");
  EXPECT_NE(state.set, kDefaultSet);

  // Blocks sent again are out of sequence, and so is the new block after one that was not
  // the last sent; sending the last one again leaves the next in sequence.
  BlockCodingState again;
  EXPECT_EQ(codes_for(again, {{7, plain}, {8, plain}, {9, plain}, {7, plain}, {10, plain}}, true, true), "DFFDD");
  BlockCodingState last;
  EXPECT_EQ(codes_for(last, {{7, plain}, {8, plain}, {9, plain}, {9, plain}, {10, plain}}, true, true), "DFFDF");

  // Blocks asked for again go as 'D' even when one follows the other, since the receiver
  // may have missed the one before.
  BlockCodingState nak;
  codes_for(nak, {{1, plain}, {2, plain}, {3, plain}}, true, true);
  std::string chain;
  for (uint16_t b : {2, 3}) {
    Area a(plain);
    chain.push_back(static_cast<char>(encode_data_packet(nak, a.bytes.data(), 1, b, 1024, true, true, true).code));
  }
  EXPECT_EQ(chain + codes_for(nak, {{4, plain}}, true, true), "DDF");

  // Without minimal blocks everything is 'D'; with -NC the default set stays throughout.
  BlockCodingState full;
  EXPECT_EQ(codes_for(full, {{1, plain}, {2, six}, {3, plain}}, true, false), "DDD");
  BlockCodingState nc;
  nc.set = {0x00, 0x01, 0x03, 0x04, 0x05};
  EXPECT_EQ(codes_for(nc, {{1, plain}, {2, six}, {3, six}, {4, plain}}, false, true), "DFFF");
  EXPECT_EQ(nc.set, kDefaultSet);
}

TEST(BlockCoding, PacketLayouts) {
  Bytes data = {0x02, 0x11, 0x41, 0x9E};
  BlockCodingState state;
  Area a(data);
  DataPacket p = encode_data_packet(state, a.bytes.data(), 0x2A, 0x0102, 4, true, true);
  EXPECT_EQ(p.code, 'D');
  const SubstitutionSet& s = state.set;
  EXPECT_EQ(a.payload(p), (Bytes{0x2A, 0x02, 0x01, s[0], s[1], s[2], s[3], s[4], s[3], s[0], 0x41,
                                 static_cast<uint8_t>(s[2] == 0x9E ? 0x1E : 0x9E)}));
  EXPECT_EQ(state.last_block_sent, 0x0102);

  // 'E' is the tail from the set on, 'F' the data alone.
  Bytes six(10, 0x41);
  for (size_t i = 0; i < 6; ++i) six[i] = s[0];
  Area e(six);
  p = encode_data_packet(state, e.bytes.data(), 0x2A, 0x0103, 10, true, true);
  EXPECT_EQ(p.code, 'E');
  EXPECT_EQ(p.length, 15u);
  EXPECT_EQ(Bytes(e.bytes.begin() + 3, e.bytes.begin() + 8), Bytes(state.set.begin(), state.set.end()));
  Area f(Bytes(10, 0x41));
  p = encode_data_packet(state, f.bytes.data(), 0x2A, 0x0104, 10, true, true);
  EXPECT_EQ(p.code, 'F');
  EXPECT_EQ(f.payload(p), Bytes(10, 0x41));
}

TEST(BlockCoding, ShortLastBlockCodesOnlyItsOwnBytes) {
  // The record read for a short last block is padded with zeros; neither the counting nor
  // the exchange may see them (00h would otherwise not be the rarest value, and the padding
  // would be exchanged).
  Bytes data = printable_block(10);
  data[3] = 0x9E;
  BlockCodingState state;
  Area a(data);
  const DataPacket p = encode_data_packet(state, a.bytes.data(), 1, 5, 10, true, false);
  EXPECT_EQ(state.set[2], 0x00);
  EXPECT_EQ(p.length, 18u);
  for (size_t i = kDataHeadD + 10; i < kDataAreaSize; ++i) ASSERT_EQ(a.bytes[i], 0) << i;
}

TEST(BlockCoding, RandomBlocksSurviveTheRoundTrip) {
  std::mt19937 rng(3);
  BlockCodingState state;
  SubstitutionSet rx_set = kDefaultSet;
  for (uint16_t block = 1; block <= 200; ++block) {
    Bytes data(1 + rng() % 4096);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    Area a(data);
    const DataPacket p = encode_data_packet(state, a.bytes.data(), 1, block, static_cast<uint16_t>(data.size()),
                                            true, block % 3 != 0);
    Bytes payload = a.payload(p);
    ASSERT_TRUE(is_valid_set(state.set));
    if (p.code == 'D') std::memcpy(rx_set.data(), payload.data() + 3, 5);
    if (p.code == 'E') std::memcpy(rx_set.data(), payload.data(), 5);
    const size_t head = p.code == 'D' ? kDataHeadD : p.code == 'E' ? kDataHeadE : 0;
    decode_data_block(payload.data() + head, payload.size() - head, rx_set);
    ASSERT_EQ(Bytes(payload.begin() + static_cast<long>(head), payload.end()), data) << block;
  }
}

// A bound 'E' or 'F' passes its CRC check only against the block it was sent for, and an
// 'F' only with the set it was exchanged with; its frame is as long as a plain one.
TEST(BlockCoding, BoundPacketsCheckOnlyAgainstTheirBlockAndSet) {
  const Bytes payload = printable_block(300);
  const SubstitutionSet other = {0x01, 0x03, 0x04, 0x05, 0x06};
  for (uint8_t code : {kCodeDataSet, kCodeDataBare}) {
    const Bytes frame = encode_frame(code, payload.data(), payload.size(), false, kCrcBytesOnWire,
                                     bound_crc_start(code, 7, kDefaultSet));
    EXPECT_EQ(frame.size(), encode_frame(code, payload.data(), payload.size(), false).size());
    auto passes = [&](uint32_t start) {
      Bytes out(payload.size());
      uint16_t stored = 0;
      return decode_payload(frame.data() + 2, frame.size() - 2, out.data(), static_cast<uint16_t>(out.size()),
                            &stored, kCrcBytesOnWire, start);
    };
    EXPECT_TRUE(passes(bound_crc_start(code, 7, kDefaultSet))) << code;
    EXPECT_FALSE(passes(bound_crc_start(code, 8, kDefaultSet))) << code;
    EXPECT_FALSE(passes(bound_crc_start(code, 7 + 65536, kDefaultSet))) << code;
    EXPECT_FALSE(passes(kCrc32Init)) << code;
    // Only an 'F' leaves its set out of the payload; an 'E' carries it.
    EXPECT_EQ(passes(bound_crc_start(code, 7, other)), code == kCodeDataSet) << code;
  }
}

}  // namespace
}  // namespace tandro
