#include "transmit/block_coding.h"

namespace tandro {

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

}  // namespace tandro
