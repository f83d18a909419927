/*
 * Writes and reads the VERIFY payload; both directions derive every offset from the head size,
 * which `wide` selects.
 */
#include "wire/verify_packet.h"

#include "wire/little_endian.h"

namespace tandro {

uint16_t VerifyPacket::encode(uint8_t* out, bool wide) const {
  const uint16_t head = wide ? kVerifyWideHeadBytes : kVerifyHeadBytes;
  if (wide) {
    put32(out, first);
  } else {
    put16(out, static_cast<uint16_t>(first));
  }
  // The count fills the head's last two bytes: offset 2 of 4, or 4 of 6 when wide.
  put16(out + head - 2, count);
  for (uint16_t i = 0; i < count && i < kVerifyMaxCrcs; ++i) put32(out + head + 4 * i, crcs[i]);
  return static_cast<uint16_t>(head + 4 * count);
}

std::optional<VerifyPacket> VerifyPacket::decode(const uint8_t* bytes, uint16_t length, bool wide) {
  const uint16_t head = wide ? kVerifyWideHeadBytes : kVerifyHeadBytes;
  if (length < head) return std::nullopt;
  VerifyPacket p;
  p.first = wide ? get32(bytes) : get16(bytes);
  p.count = get16(bytes + head - 2);
  // The count is checked before it bounds the loop over `crcs`.
  if (p.count > kVerifyMaxCrcs || length != head + 4 * p.count) return std::nullopt;
  for (uint16_t i = 0; i < p.count; ++i) p.crcs[i] = get32(bytes + head + 4 * i);
  return p;
}

}  // namespace tandro
