// The round trip of our blocks, as the transmitter sees it: from the moment a block is
// handed to the driver until the ACK that covers it is taken.
//
// Each block sent in forward order for the first time is stamped with its tick; an ACK for a
// stamped block gives one sample. A block sent again (after a NAK, a SEEK, a time-out) is not
// stamped, since its ACK may answer either sending. The samples are smoothed the usual way
// for retransmission timers: the mean moves 1/8 of the way to each sample and the mean
// deviation 1/4. Both are kept in 1/8 ticks so that short round trips keep their precision.
//
// The shortest sample is kept as well: the base round trip, the line's own delay with the
// least queueing seen, which a window sized from it does not inflate (the smoothed figure
// grows with whatever the window puts in the queues).
//
// The estimate is a property of the line, so it lives for the whole run; the stamps belong to
// one file and are dropped when a file starts.
#pragma once

#include <array>
#include <cstdint>

namespace tandro {

class RoundTrip {
 public:
  // Forgets the stamps (a new file or a restart); the estimate stays.
  void new_file();
  // Block `block` was handed to the driver at `tick`; `first` when it had never been sent.
  void sent(uint16_t block, uint32_t tick, bool first);
  // An ACK for `block` was taken at `tick`.
  void acked(uint16_t block, uint32_t tick);

  bool known() const { return samples_ != 0; }
  // The smoothed round trip, in ticks (0 while unknown).
  uint32_t mean_ticks() const { return (mean_x8_ + 7) / 8; }
  // The shortest sample, in ticks (0 while unknown).
  uint32_t base_ticks() const { return base_ticks_; }
  // How long an ACK may take before it is presumed lost: the mean plus four mean
  // deviations, at least `floor_ticks`.
  uint32_t limit_ticks(uint32_t floor_ticks) const;

 private:
  static constexpr uint16_t kSlots = 128;
  struct Stamp {
    uint16_t block = 0;  // 0: none
    uint32_t tick = 0;
  };
  std::array<Stamp, kSlots> stamps_{};
  uint32_t mean_x8_ = 0;
  uint32_t deviation_x8_ = 0;
  uint32_t samples_ = 0;
  uint32_t base_ticks_ = 0;
};

}  // namespace tandro
