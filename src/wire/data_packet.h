// Code substitution of data blocks, and the three data packets: coding and decoding.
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
//
// Wide files (the "sizes" extension, wire/file_header.h): a 'D' of a file whose header was
// wide carries its block number in 32 bits,
//   'D'  file number (1), block number (4), set (5), block bytes   length + 10, at most 4104
// (a wide file's blocks are at most 4094 bytes). 'E' and 'F' are unchanged: they carry no
// number. Every other file's 'D' keeps the 16-bit layout above, whatever was agreed.
//
// Bound data packets (the "frames" extension, wire/extensions.h): between two ends that
// agreed it, the CRC of an 'E' or 'F' also covers what the packet leaves out, at no cost in
// bytes: the number of its block and, for an 'F', the set its block was exchanged with. Its
// CRC field holds the low bytes of the CRC of
//   'E'  block number (4, little-endian), payload
//   'F'  block number (4, little-endian), set (5), payload
// that is crc32_update(bound_crc_start(code, n, set), payload) in place of
// crc32_block(payload). The receiver checks each 'E' or 'F' against the block after the
// previous data packet and the set in force, so one that follows a data packet lost without
// a trace (which would have moved the number on, or brought a new set) fails its CRC and is
// asked for again instead of being written at the wrong place or decoded with the wrong
// set. 'D' carries its number and set in its payload and keeps the plain CRC.
//
// The sender keeps its set and the number of the last block it sent for the whole run. A
// new set is chosen only when a block does not follow the one sent before (out of sequence)
// or when more than five of its bytes equal the substitutes in use (each would need an
// escape). Under minimal blocks an in-sequence block goes as 'E' when its set changed and
// as 'F' when it did not; every other block goes as 'D'.
//
// The transmit packet area is laid out as the 'D' payload, so that the 'E' and 'F' payloads
// are its tails and a block is coded in place with no other buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/file_header.h"
#include "wire/packet_codes.h"

namespace tandro {

using SubstitutionSet = std::array<uint8_t, 5>;

inline constexpr std::array<uint8_t, 5> kSpecialValues = {0x11, 0x13, 0x1E, 0x02, 0x1B};
inline constexpr SubstitutionSet kDefaultSet = {0x91, 0x93, 0x9E, 0x82, 0x9B};
// The transmit packet area: file number, block number, set, one whole block.
inline constexpr size_t kDataAreaSize = kDataHeadD + kMaxBlockSize;
static_assert(kDataAreaSize == kMaxPayload, "the largest 'D' packet is the largest payload");
static_assert(kDataHeadWide + kMaxWideBlockSize == kMaxPayload, "a wide 'D' fits the largest payload");

// Exchanges specials and substitutes in place.
void exchange_block(uint8_t* data, size_t length, const SubstitutionSet& set);
// The receiving side's inverse: the same exchange.
inline void decode_data_block(uint8_t* data, size_t length, const SubstitutionSet& set) {
  exchange_block(data, length, set);
}
// Five different values, none of them special.
bool is_valid_set(const SubstitutionSet& set);

// How often each byte value occurs in a block (at most 4096 bytes, so 16 bits suffice).
using ValueCounts = std::array<uint16_t, 256>;
ValueCounts count_values(const uint8_t* data, size_t length);

// The bytes of a block that equal the substitutes of `set`.
uint32_t substitution_cost(const ValueCounts& counts, const SubstitutionSet& set);

// A fresh set for a block with these counts. The slots are filled in the order 2, 3, 4, 0, 1,
// each with the rarest value not yet taken (the specials are never taken): the slot's
// starting value (9Eh, 82h, 9Bh, 91h, 93h) when it has that smallest count, else the lowest
// value that has it.
SubstitutionSet choose_substitution_set(ValueCounts counts);

// The sender's coding state, kept across files and restarts.
struct BlockCodingState {
  SubstitutionSet set = kDefaultSet;
  uint32_t last_block_sent = 0xFFFFFFFF;
};

// Which packet carries a coded block: its code and where its payload lies in the area.
struct DataPacket {
  uint8_t code = kCodeData;
  size_t offset = 0;
  size_t length = 0;
  bool out_of_sequence = false;
  bool changed = false;
};

// Codes the block that lies at area + kDataHeadD (its first `length` bytes, 1..4096): fills
// the packet head, chooses the set, exchanges the bytes and records the block as sent. A
// block sent again on request (`again`) counts as out of sequence whatever came before it,
// so it always goes as 'D': the receiver asked for it because it could not place what it
// got, and only a 'D' carries its block number.
// The 16-bit number field holds the low bits of `block`; a wide file's 'D' is made from the
// area with widen_data_packet.
DataPacket encode_data_packet(BlockCodingState& state, uint8_t* area, uint8_t file_number,
                              uint32_t block, uint16_t length, bool code_substitution,
                              bool minimal_blocks, bool again = false);

// The wide 'D' payload of a 'D' coded in `area` (`length` bytes from its start) for block
// `block`, into `out` (length + 2 bytes); returns its length.
size_t widen_data_packet(const uint8_t* area, uint16_t length, uint32_t block, uint8_t* out);

// The fields of a received data packet as they stand in its payload; nothing is judged
// here. Fields the payload is too short to hold are zero; `data` is what follows the head.
struct DataFields {
  uint8_t file_number = 0;  // 'D' only
  uint32_t block = 0;       // 'D' only
  SubstitutionSet set{};    // 'D' and 'E'
  const uint8_t* data = nullptr;
  uint16_t data_length = 0;
};

// The head length of a data packet of `code`: 8 (10 for a wide file's 'D'), 5 or 0.
constexpr uint16_t data_head_bytes(uint8_t code, bool wide = false) {
  return code == kCodeData ? (wide ? kDataHeadWide : kDataHeadD) : code == kCodeDataSet ? kDataHeadE : 0;
}

DataFields decode_data_packet(uint8_t code, const uint8_t* payload, uint16_t length, bool wide = false);

// Where the CRC of a bound 'E' or 'F' (`code`) for block `block` starts: the CRC of the
// block number as four bytes, little-endian, followed for an 'F' by `set`.
inline constexpr size_t kBoundNumberBytes = 4;
uint32_t bound_crc_start(uint8_t code, uint32_t block, const SubstitutionSet& set);

}  // namespace tandro
