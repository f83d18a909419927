// The packet CRC: the reflected CRC-32 of the zip family (polynomial 04C11DB7h, table built
// from EDB88320h), started at FFFFFFFFh and returned without the final complement, which is
// the catalogue variant CRC-32/JAMCRC. Check value: "123456789" gives 340BC6D9h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandro {

uint32_t crc32_block(const uint8_t* data, size_t length);
// Continues a CRC over more bytes: crc32_update(crc32_update(FFFFFFFFh, a), b) equals the
// CRC of a followed by b.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);
inline constexpr uint32_t kCrc32Init = 0xFFFFFFFFu;

}  // namespace tandro
