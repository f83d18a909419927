/*
 * Lays out the resize packet and derives the CRC starting values that tie a checksum to bytes
 * outside the payload it is run over.
 */
#include "wire/resize.h"

#include "wire/crc32.h"
#include "wire/little_endian.h"
#include "wire/packet_codes.h"

namespace tandro {

static_assert(kResizePacketSize == 1 + 4 + 2 + 8, "file number, first block, block size, offset");

std::array<uint8_t, kResizePacketSize> ResizePacket::encode() const {
  std::array<uint8_t, kResizePacketSize> out{};
  out[0] = file_number;
  put32(&out[1], first_block);
  put16(&out[5], block_size);
  put32(&out[7], static_cast<uint32_t>(offset));
  put32(&out[11], static_cast<uint32_t>(offset >> 32));
  return out;
}

ResizePacket ResizePacket::decode(const uint8_t* bytes) {
  ResizePacket p;
  p.file_number = bytes[0];
  p.first_block = get32(bytes + 1);
  p.block_size = get16(bytes + 5);
  // The high half is widened before the shift: offset 100001000h travels as 00001000h at 7 and
  // 00000001h at 11.
  p.offset = get32(bytes + 7) | static_cast<uint64_t>(get32(bytes + 11)) << 32;
  return p;
}

// Running the code letter through the CRC first makes a checksum continued from here cover it,
// which the plain frame's does not.
uint32_t resize_crc_start() {
  const uint8_t code = kCodeResize;
  return crc32_update(kCrc32Init, &code, 1);
}

// Continues from the given start over six bytes, block number then size, so both ends must use the
// same values for their checksums to agree.
uint32_t resized_crc_start(uint32_t start, uint32_t first_block, uint16_t block_size) {
  std::array<uint8_t, 6> tag{};
  put32(&tag[0], first_block);
  put16(&tag[4], block_size);
  return crc32_update(start, tag.data(), tag.size());
}

}  // namespace tandro
