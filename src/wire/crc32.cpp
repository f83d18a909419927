#include "wire/crc32.h"

#include <zlib.h>

namespace tandro {

// zlib's crc32 is the same reflected CRC (polynomial EDB88320h) with the register
// complemented on the way in and on the way out, so it computes ~crc32_update(~crc, ...):
// complementing around the call gives the plain register that our frames carry. zlib works
// through several bytes a step, which a byte-wise table cannot.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
  if (length == 0) return crc;
  return ~static_cast<uint32_t>(::crc32_z(~crc & 0xFFFFFFFFul, data, length));
}

uint32_t crc32_block(const uint8_t* data, size_t length) { return crc32_update(kCrc32Init, data, length); }

}  // namespace tandro
