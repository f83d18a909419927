/*
 * Converts the ready packet to and from its 41 bytes at fixed offsets. Neither direction checks
 * values or chooses between the two totals; that is left to the caller.
 */
#include "wire/ready_packet.h"

#include <cstring>

#include "wire/little_endian.h"

namespace tandro {

std::array<uint8_t, kReadyPacketSize> ReadyPacket::encode() const {
  // Zero-filling here is what keeps the reserved bytes, which no line below writes, at zero.
  std::array<uint8_t, kReadyPacketSize> out{};
  std::memcpy(out.data(), version.data(), version.size());
  put16(&out[20], ack_window);
  put16(&out[22], block_size);
  put32(&out[kCapabilityOffset], capabilities);
  out[30] = flags1;
  out[31] = flags2;
  put16(&out[35], file_count);
  put32(&out[37], static_cast<uint32_t>(batch_bytes));
  const auto wide = static_cast<uint64_t>(wide_batch_bytes);
  put32(&out[kWideBatchLowOffset], static_cast<uint32_t>(wide));
  // A total of 5 GiB (140000000h) puts 40000000h at offset 16 and 01h 00h 00h at 32; bits 56-63
  // are dropped.
  for (size_t i = 0; i < 3; ++i) out[kWideBatchHighOffset + i] = static_cast<uint8_t>(wide >> (32 + 8 * i));
  return out;
}

ReadyPacket ReadyPacket::decode(const uint8_t* bytes) {
  ReadyPacket p;
  std::memcpy(p.version.data(), bytes, p.version.size());
  p.ack_window = get16(bytes + 20);
  p.block_size = get16(bytes + 22);
  p.capabilities = get32(bytes + kCapabilityOffset);
  p.flags1 = bytes[30];
  p.flags2 = bytes[31];
  p.file_count = get16(bytes + 35);
  p.batch_bytes = static_cast<int32_t>(get32(bytes + 37));
  uint64_t wide = get32(bytes + kWideBatchLowOffset);
  // Each byte is widened before its shift, which passes 31 bits. Only 56 bits are filled, so the
  // signed result is never negative.
  for (size_t i = 0; i < 3; ++i) wide |= static_cast<uint64_t>(bytes[kWideBatchHighOffset + i]) << (32 + 8 * i);
  p.wide_batch_bytes = static_cast<int64_t>(wide);
  return p;
}

}  // namespace tandro
