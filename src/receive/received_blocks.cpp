#include "receive/received_blocks.h"

namespace tandro {

void ReceivedBlocks::reset() {
  slots_.fill(0);
  bits_.clear();
  low_water_ = 1;
}

void ReceivedBlocks::mark(uint32_t n) {
  if (n == 0) return;
  slots_[n % kReceivedSlots] = n;
  if (n / 64 >= bits_.size()) bits_.resize(n / 64 + 1, 0);
  bits_[n / 64] |= uint64_t{1} << (n % 64);
  // Blocks are never unmarked within a file, so the mark only moves up: each block is
  // stepped over once per file.
  while (low_water_ <= 0xFFFFFFFFu && holds(static_cast<uint32_t>(low_water_))) ++low_water_;
}

}  // namespace tandro
