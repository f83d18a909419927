// Which blocks of the incoming file are held: the 500-slot table the reply rules consult,
// and an exact bitmap beside it that decides completeness.
//
// The table stores block n in slot n mod 500, so it tells blocks apart only within a span
// of 500: a later block with the same slot pushes an earlier one out, and the earlier one
// then reads as missing (never the other way round: the table gives no false "held"). Slot
// 0 starts at 0, so block 0, which no real block is, reads as held.
//
// The bitmap has one bit for every block number up to the highest marked (it grows with
// the file: a wide file may have 2^32 - 1 blocks) and is never wrong. It also keeps
// a low-water mark, the lowest block not yet held, which only ever rises within a file, so
// "the lowest missing block" costs nothing per packet and "every block up to n is held" is
// one comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandro {

inline constexpr size_t kReceivedSlots = 500;

class ReceivedBlocks {
 public:
  // Forgets every block: all slots 0, no bit set.
  void reset();

  // Records block n as written or found identical. Block 0 is ignored.
  void mark(uint32_t n);
  // The table's view: slot n mod 500 holds n.
  bool is_received(uint32_t n) const { return slots_[n % kReceivedSlots] == n; }
  // The exact view.
  bool holds(uint32_t n) const {
    return n != 0 && n / 64 < bits_.size() && (bits_[n / 64] >> (n % 64) & 1u) != 0;
  }
  // The lowest block in 1..limit not held, or 0 when every one of them is held.
  uint32_t lowest_missing(uint32_t limit) const { return low_water_ <= limit ? static_cast<uint32_t>(low_water_) : 0; }
  // How many blocks from block 1 on are held without a break.
  uint32_t run_from_start() const { return static_cast<uint32_t>(low_water_ - 1); }
  // True when blocks 1 to n are all held (always for n = 0).
  bool all_through(uint32_t n) const { return low_water_ > n; }

 private:
  std::array<uint32_t, kReceivedSlots> slots_{};
  std::vector<uint64_t> bits_;
  uint64_t low_water_ = 1;  // every block below it is held
};

}  // namespace tandro
