// The layouts of a wide file (64-bit size, 32-bit block numbers): its header, 'D' packets,
// replies, VERIFY packets and the ready packet's whole batch total, byte for byte, and how an
// end that did not agree them reads the same bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "wire/data_packet.h"
#include "wire/file_header.h"
#include "wire/packet_codes.h"
#include "wire/ready_packet.h"
#include "wire/reply.h"
#include "wire/verify_packet.h"

namespace tandro {
namespace {

constexpr int64_t kFiveGib = int64_t{5} << 30;

TEST(WideLayouts, HeaderOfFiveGibIsTheDocumentedBytesAndPlainEndsReadANegativeSize) {
  FileHeader h;
  h.size = kFiveGib;
  h.block_size = 1024;
  h.block_count = static_cast<uint32_t>(FileHeader::blocks_for(h.size, h.block_size));
  h.file_number = 2;
  h.wide = true;
  ASSERT_EQ(h.block_count, 5242880u);
  const auto bytes = h.encode();
  for (size_t i = 13; i < 19; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
  EXPECT_EQ(bytes[19], 0x00);
  EXPECT_EQ(bytes[20], 0x04);
  const std::array<uint8_t, 12> wide{0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x00};
  EXPECT_EQ(std::memcmp(bytes.data() + 26, wide.data(), wide.size()), 0);
  for (size_t i = 38; i < kFileHeaderSize; ++i) EXPECT_EQ(bytes[i], 0) << i;

  const FileHeader agreed = FileHeader::decode(bytes.data(), true);
  EXPECT_TRUE(agreed.wide);
  EXPECT_EQ(agreed.size, kFiveGib);
  EXPECT_EQ(agreed.block_count, 5242880u);
  EXPECT_EQ(agreed.file_number, 2);
  EXPECT_EQ(agreed.bytes_through(5242880), kFiveGib);
  EXPECT_EQ(agreed.bytes_through(4194305), (int64_t{4} << 30) + 1024) << "a block past 4 GiB";

  const FileHeader plain = FileHeader::decode(bytes.data(), false);
  EXPECT_FALSE(plain.wide);
  EXPECT_EQ(plain.size, -1);
  EXPECT_EQ(plain.block_count, 0xFFFFu);

  // A plain header stays plain whatever was agreed.
  FileHeader small;
  small.size = 70000;
  small.block_size = 1024;
  small.block_count = 69;
  EXPECT_FALSE(FileHeader::decode(small.encode().data(), true).wide);
}

TEST(WideLayouts, NumberedPacketsCarryTheWholeBlockNumber) {
  for (const uint32_t block : {1u, 65536u, 70000u, 5242880u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(block);
    // 'D': made from the coded area, two bytes longer.
    std::array<uint8_t, kDataAreaSize> area{};
    BlockCodingState state;
    for (uint16_t i = 0; i < 100; ++i) area[kDataHeadD + i] = static_cast<uint8_t>(i * 7);
    const DataPacket packet = encode_data_packet(state, area.data(), 4, block, 100, true, false, true);
    ASSERT_EQ(packet.code, kCodeData);
    std::array<uint8_t, kMaxPayload> out{};
    const size_t length = widen_data_packet(area.data(), static_cast<uint16_t>(packet.length), block, out.data());
    EXPECT_EQ(length, packet.length + 2u);
    const DataFields f = decode_data_packet(kCodeData, out.data(), static_cast<uint16_t>(length), true);
    EXPECT_EQ(f.file_number, 4);
    EXPECT_EQ(f.block, block);
    EXPECT_EQ(f.data_length, 100);
    EXPECT_EQ(std::memcmp(f.set.data(), area.data() + 3, f.set.size()), 0);
    EXPECT_EQ(std::memcmp(f.data, area.data() + kDataHeadD, 100), 0);

    // Replies: 5 bytes, held to 5 by the frame rule only for a wide file.
    std::array<uint8_t, kWideReplySize> reply{};
    const Reply sent{4, block};
    EXPECT_EQ(sent.encode(reply.data(), true), kWideReplySize);
    EXPECT_EQ(Reply::decode(reply.data(), true).block, block);
    EXPECT_EQ(payload_rule(kCodeAck, {.replies = true})->max, kWideReplySize);
    EXPECT_EQ(payload_rule(kCodeAck)->max, kReplySize);

    // VERIFY: a 32-bit first block, then the count.
    VerifyPacket v;
    v.first = block;
    v.count = 2;
    v.crcs[0] = 0x11223344;
    v.crcs[1] = 0x55667788;
    std::array<uint8_t, kVerifyWideMaxPayload> verify{};
    const uint16_t vlength = v.encode(verify.data(), true);
    EXPECT_EQ(vlength, kVerifyWideHeadBytes + 8);
    EXPECT_TRUE(payload_shape_ok(kCodeVerify, verify.data(), vlength, {.verify = true}));
    EXPECT_FALSE(payload_shape_ok(kCodeVerify, verify.data(), vlength)) << "a plain reader finds the count wrong";
    const auto back = VerifyPacket::decode(verify.data(), vlength, true);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->first, block);
    EXPECT_EQ(back->crcs[1], 0x55667788u);
  }
}

TEST(WideLayouts, ReadyPacketCarriesATotalAboveTwoGib) {
  ReadyPacket p;
  p.batch_bytes = INT32_MAX;
  p.wide_batch_bytes = kFiveGib + 2000;
  const auto bytes = p.encode();
  const ReadyPacket back = ReadyPacket::decode(bytes.data());
  EXPECT_EQ(back.batch_bytes, INT32_MAX);
  EXPECT_EQ(back.wide_batch_bytes, kFiveGib + 2000);
  // Without a whole total the fields stay zero, as on the plain wire.
  const auto plain = ReadyPacket{}.encode();
  for (size_t i = 16; i < 20; ++i) EXPECT_EQ(plain[i], 0) << i;
  for (size_t i = 32; i < 35; ++i) EXPECT_EQ(plain[i], 0) << i;
}

}  // namespace
}  // namespace tandro
