// Compressed blocks that arrived intact before a block of their prefix did
// (wire/compressed_block.h). A block lost on the line leaves the compressed blocks sent
// after it, which refer to it, undecodable for a while; rather than ask for each of them
// again, the receiver keeps them here and decodes them once the lost block has come again.
//
// Slot n % kSlots holds the block parked there last; a block parked far behind may take the
// slot of another, which is then asked for again in the ordinary way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/compressed_block.h"
#include "wire/packet_codes.h"

namespace tandro {

class ParkedBlocks {
 public:
  static constexpr size_t kSlots = 32;

  struct Parked {
    bool held = false;
    uint32_t block = 0;
    uint16_t size = 0;
    const uint8_t* bytes = nullptr;  // the compressed block, its first byte the prefix count
  };

  void clear() {
    for (Parked& p : slots_) p.held = false;
  }

  // Keeps the compressed block `payload` (substitution undone) of block `block`.
  void park(uint32_t block, const uint8_t* payload, size_t size) {
    if (size == 0 || size > kMaxBlockSize) return;
    const size_t at = block % kSlots;
    std::memcpy(bytes_.data() + at * kMaxBlockSize, payload, size);
    slots_[at] = Parked{true, block, static_cast<uint16_t>(size), bytes_.data() + at * kMaxBlockSize};
  }

  void drop(uint32_t block) {
    Parked& p = slots_[block % kSlots];
    if (p.held && p.block == block) p.held = false;
  }

  // The lowest parked block whose prefix `history` now holds whole; nullptr when none.
  const Parked* ready(const BlockHistory& history) const {
    const Parked* best = nullptr;
    for (const Parked& p : slots_) {
      if (!p.held || (best != nullptr && p.block >= best->block)) continue;
      if (history.holds(p.block, p.bytes[0])) best = &p;
    }
    return best;
  }

 private:
  std::array<Parked, kSlots> slots_{};
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kSlots * kMaxBlockSize);
};

}  // namespace tandro
