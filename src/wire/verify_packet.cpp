#include "wire/verify_packet.h"

#include "wire/little_endian.h"

namespace tandro {

uint16_t VerifyPacket::encode(uint8_t* out) const {
  put16(out, first);
  put16(out + 2, count);
  for (uint16_t i = 0; i < count && i < kVerifyMaxCrcs; ++i) put32(out + kVerifyHeadBytes + 4 * i, crcs[i]);
  return static_cast<uint16_t>(kVerifyHeadBytes + 4 * count);
}

std::optional<VerifyPacket> VerifyPacket::decode(const uint8_t* bytes, uint16_t length) {
  if (length < kVerifyHeadBytes) return std::nullopt;
  VerifyPacket p;
  p.first = get16(bytes);
  p.count = get16(bytes + 2);
  if (p.count > kVerifyMaxCrcs || length != kVerifyHeadBytes + 4 * p.count) return std::nullopt;
  for (uint16_t i = 0; i < p.count; ++i) p.crcs[i] = get32(bytes + kVerifyHeadBytes + 4 * i);
  return p;
}

}  // namespace tandro
