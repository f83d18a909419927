// Code substitution of data blocks, and the three data packets.
//
// Five byte values must be escaped on the line: 02h, 11h, 13h, 1Bh and 1Eh. Before a block is
// sent they are exchanged, byte for byte, with five substitutes chosen among the rarest
// values of the block, and the substitutes with them, so that few bytes still need
// escaping. The exchange is its own inverse for a set of five different non-special values,
// so the receiver undoes it with the same function.
//
// Slots bind the special values in a fixed order: slot 0 11h, slot 1 13h, slot 2 1Eh,
// slot 3 02h, slot 4 1Bh. The default set is 91h 93h 9Eh 82h 9Bh.
//
// Data packets (little-endian):
//   'D'  file number (1), block number (2), set (5), block bytes   length + 8, at most 4104
//   'E'  set (5), block bytes                                      length + 5, at most 4101
//   'F'  block bytes                                               length, at most 4096
// 'E' and 'F' stand for the block after the previous data packet of the same file; an 'F'
// block was exchanged with the set of the latest 'D' or 'E'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tandro {

using SubstitutionSet = std::array<uint8_t, 5>;

inline constexpr std::array<uint8_t, 5> kSpecialValues = {0x11, 0x13, 0x1E, 0x02, 0x1B};
inline constexpr SubstitutionSet kDefaultSet = {0x91, 0x93, 0x9E, 0x82, 0x9B};
inline constexpr size_t kDataHeadD = 8;
inline constexpr size_t kDataHeadE = 5;

// Exchanges specials and substitutes in place.
void exchange_block(uint8_t* data, size_t length, const SubstitutionSet& set);
// The receiving side's inverse: the same exchange.
inline void decode_data_block(uint8_t* data, size_t length, const SubstitutionSet& set) {
  exchange_block(data, length, set);
}
// Five different values, none of them special.
bool is_valid_set(const SubstitutionSet& set);

}  // namespace tandro
