/*
 * Codes a block for the line in place and takes received data packets apart. On the sending side
 * the block's byte counts decide whether the current substitution set still serves; then the bytes
 * are exchanged and the shortest permitted packet form is picked. BlockCodingState carries the set
 * and the last block number from one call to the next, so blocks must be coded in the order they
 * are sent. Decoding only splits the payload; undoing the exchange is a separate step.
 */
#include "wire/data_packet.h"

#include <cstring>

#include "wire/crc32.h"
#include "wire/little_endian.h"

namespace tandro {

// With the default set, 11h becomes 91h and 91h becomes 11h. A set with a repeated or special
// value would break this pairing, and a second pass would not restore the block.
void exchange_block(uint8_t* data, size_t length, const SubstitutionSet& set) {
  // One table lookup per byte: the map sends each special to its substitute and back.
  std::array<uint8_t, 256> map;
  for (int v = 0; v < 256; ++v) map[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  for (size_t k = 0; k < 5; ++k) {
    map[set[k]] = kSpecialValues[k];
    map[kSpecialValues[k]] = set[k];
  }
  for (size_t i = 0; i < length; ++i) data[i] = map[data[i]];
}

bool is_valid_set(const SubstitutionSet& set) {
  for (size_t i = 0; i < 5; ++i) {
    for (uint8_t special : kSpecialValues) {
      if (set[i] == special) return false;
    }
    for (size_t j = i + 1; j < 5; ++j) {
      if (set[i] == set[j]) return false;
    }
  }
  return true;
}

ValueCounts count_values(const uint8_t* data, size_t length) {
  ValueCounts counts{};
  for (size_t i = 0; i < length; ++i) ++counts[data[i]];
  return counts;
}

// Takes the counts from before the exchange: these are the bytes that will turn into specials.
uint32_t substitution_cost(const ValueCounts& counts, const SubstitutionSet& set) {
  uint32_t cost = 0;
  for (uint8_t v : set) cost += counts[v];
  return cost;
}

SubstitutionSet choose_substitution_set(ValueCounts counts) {
  // Above any real count, as a block has at most 4096 bytes, so a taken value loses to every free
  // one, even when it is a later slot's starting value.
  constexpr uint16_t kTaken = 0xFFFF;
  struct Slot {
    size_t slot;
    uint8_t start;
  };
  // The starting value of each slot is its default substitute, so a block with none of the
  // default substitutes in it keeps the default set.
  constexpr Slot kOrder[] = {{2, 0x9E}, {3, 0x82}, {4, 0x9B}, {0, 0x91}, {1, 0x93}};
  for (uint8_t special : kSpecialValues) counts[special] = kTaken;
  SubstitutionSet set{};
  for (const Slot& s : kOrder) {
    uint8_t candidate = s.start;
    for (int v = 0; v < 256; ++v) {
      // The strict comparison keeps the starting value on a tie, and otherwise the lowest of equal
      // values.
      if (counts[static_cast<size_t>(v)] < counts[candidate]) candidate = static_cast<uint8_t>(v);
    }
    set[s.slot] = candidate;
    counts[candidate] = kTaken;
  }
  return set;
}

DataPacket encode_data_packet(BlockCodingState& state, uint8_t* area, uint8_t file_number,
                              uint32_t block, uint16_t length, bool code_substitution,
                              bool minimal_blocks, bool again) {
  uint8_t* data = area + kDataHeadD;
  area[0] = file_number;
  area[1] = static_cast<uint8_t>(block);
  area[2] = static_cast<uint8_t>(block >> 8);

  DataPacket packet;
  // The initial FFFFFFFFh wraps to 0 here, so a run that begins with block 1 begins out of
  // sequence.
  packet.out_of_sequence = again || state.last_block_sent + 1 != block;
  if (code_substitution) {
    const ValueCounts counts = count_values(data, length);
    packet.changed = substitution_cost(counts, state.set) > 5;
    if (packet.changed || packet.out_of_sequence) state.set = choose_substitution_set(counts);
  } else {
    // The exchange below still takes place, with the default set.
    state.set = kDefaultSet;
  }
  for (size_t k = 0; k < 5; ++k) area[3 + k] = state.set[k];
  exchange_block(data, length, state.set);

  // For 1024 bytes, 'D' is 1032 bytes from offset 0, 'E' 1029 from offset 3 and 'F' 1024 from
  // offset 8.
  if (packet.out_of_sequence || !minimal_blocks) {
    packet.code = kCodeData;
    packet.offset = 0;
  } else if (packet.changed) {
    packet.code = kCodeDataSet;
    packet.offset = kDataHeadD - kDataHeadE;
  } else {
    packet.code = kCodeDataBare;
    packet.offset = kDataHeadD;
  }
  packet.length = kDataHeadD - packet.offset + length;
  state.last_block_sent = block;
  return packet;
}

size_t widen_data_packet(const uint8_t* area, uint16_t length, uint32_t block, uint8_t* out) {
  out[0] = area[0];
  put32(out + 1, block);
  // The set and block move up two bytes, from offset 3 to 5, so `out` must not overlap `area`.
  std::memcpy(out + 5, area + 3, static_cast<size_t>(length) - 3);
  return static_cast<size_t>(length) + 2;
}

DataFields decode_data_packet(uint8_t code, const uint8_t* payload, uint16_t length, bool wide) {
  DataFields f;
  const uint16_t head = data_head_bytes(code, wide);
  const uint16_t number_bytes = wide ? 4 : 2;
  if (code == kCodeData) {
    if (length >= 1) f.file_number = payload[0];
    if (length >= 1 + number_bytes) f.block = wide ? get32(payload + 1) : get16(payload + 1);
  }
  const uint16_t set_at = code == kCodeData ? 1 + number_bytes : 0;
  // An 'F' has no head, so its set stays zero and the caller must supply the one in force.
  if (head != 0 && length >= set_at + f.set.size()) std::memcpy(f.set.data(), payload + set_at, f.set.size());
  if (length >= head) {
    // Points into the payload, which must outlive the result.
    f.data = payload + head;
    f.data_length = static_cast<uint16_t>(length - head);
  }
  return f;
}

uint32_t bound_crc_start(uint8_t code, uint32_t block, const SubstitutionSet& set) {
  uint8_t number[kBoundNumberBytes];
  put32(number, block);
  const uint32_t crc = crc32_update(kCrc32Init, number, sizeof number);
  return code == kCodeDataBare ? crc32_update(crc, set.data(), set.size()) : crc;
}

}  // namespace tandro
