/*
 * Records each block's latest sending and whether the remote holds it, to tell which repeat
 * requests need a new copy now. Serials from sent() are compared with seen_, which acked() raises;
 * requests put off by defer() come back through due().
 */
#include "transmit/sent_blocks.h"

namespace tandro {

void SentBlocks::new_file(uint32_t count) {
  entries_.assign(static_cast<size_t>(count) + 1, Entry{});
  next_serial_ = 1;
  seen_ = 0;
  deferred_.clear();
}

void SentBlocks::sent(uint32_t n, uint32_t tick) {
  if (n >= entries_.size()) return;
  entries_[n].serial = next_serial_++;
  entries_[n].tick = tick;
  if (entries_[n].sends < UINT16_MAX) ++entries_[n].sends;
}

void SentBlocks::acked(uint32_t n) {
  if (n == 0 || n >= entries_.size()) return;
  Entry& e = entries_[n];
  e.held = true;
  if (e.serial > seen_) seen_ = e.serial;
}

bool SentBlocks::stale(uint32_t n, uint32_t now, uint32_t round_trip) const {
  if (n >= entries_.size()) return false;
  const Entry& e = entries_[n];
  // A block sent once is never stale, as there is no second copy for the request to have crossed.
  return e.sends >= 2 && e.serial > seen_ && now - e.tick < round_trip;
}

void SentBlocks::defer(uint32_t n) {
  if (n == 0 || n >= entries_.size()) return;
  for (const uint32_t d : deferred_) {
    if (d == n) return;
  }
  deferred_.push_back(n);
}

uint32_t SentBlocks::due(uint32_t now, uint32_t limit) {
  for (size_t i = 0; i < deferred_.size();) {
    const uint32_t n = deferred_[i];
    if (held(n)) {
      deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // The tick is that of the latest copy, so sending the block again meanwhile restarts its wait.
    if (now - entries_[n].tick >= limit) {
      deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(i));
      return n;
    }
    ++i;
  }
  return 0;
}

}  // namespace tandro
