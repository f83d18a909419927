// One direction of the emulated cable: the bytes one end has written, on their way to the
// other end.
//
// A byte taken from the sending end is stamped with the moment its last bit would leave a
// UART at the configured speed (10 bits a byte, one after the other from the moment the
// line was free), plus the one-way latency; it may be delivered from that moment on. Noise
// is decided when a byte is taken, from a generator of its own per direction, so for a seed
// the n-th byte through a direction is always changed or lost the same way, however the
// bytes were timed. With bursts, the same average share of bits flips, but in runs of L
// bytes in which every bit flips with chance 1/2 (L bytes of noise). The wire holds only a few KiB beyond what is in flight for the latency:
// when it is full the relay stops reading from the sender, and the sender's writes back up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tandro::nullmodem {

// A small, fully specified generator (SplitMix64), so a seed gives the same noise on every
// build and library.
class NoiseSource {
 public:
  explicit NoiseSource(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // A uniform draw from [0, n), n > 0. A plain `next() % n` would favour the low values
  // whenever n does not divide 2^64; draws from the short tail are thrown away instead.
  uint64_t below(uint64_t n);
  // True with chance exactly 1/n; never when n is 0.
  bool one_in(uint64_t n) { return n != 0 && below(n) == 0; }

 private:
  uint64_t state_;
};

struct WireConfig {
  int64_t bps = 38400;          // 0: no pacing
  int64_t latency_ns = 0;
  uint64_t bit_error_rate = 0;  // 1/N per data bit, on average
  uint64_t burst = 0;           // 0: independent bit errors; L: the errors come in bursts of L bytes
  uint64_t drop = 0;            // 1/N per byte
};

struct WireStats {
  uint64_t bytes_taken = 0;
  uint64_t bytes_delivered = 0;
  uint64_t bytes_dropped = 0;   // lost to noise
  uint64_t bytes_changed = 0;   // delivered with at least one bit flipped
  uint64_t bytes_discarded = 0; // due while the far end was not there to take them
};

class Wire {
 public:
  // Bytes the wire holds beyond those in flight for the latency.
  static constexpr size_t kBufferBytes = 4096;

  Wire(const WireConfig& config, uint64_t seed);

  // How many bytes `take` may be given now.
  size_t room() const { return queue_.size() < capacity_ ? capacity_ - queue_.size() : 0; }
  size_t capacity() const { return capacity_; }
  // Takes bytes from the sending end at `now_ns`: applies the noise and schedules them.
  void take(const uint8_t* data, size_t count, int64_t now_ns);

  // Copies up to `max` bytes that are due by `now_ns` into `out`, oldest first, without
  // removing them; returns how many.
  size_t peek_due(int64_t now_ns, uint8_t* out, size_t max) const;
  // Removes the first `count` bytes, which `peek_due` reported, as delivered.
  void consume(size_t count);
  // Throws away every byte due by `now_ns`: the far end is not listening.
  void discard_due(int64_t now_ns);
  bool has_due(int64_t now_ns) const { return !queue_.empty() && queue_.front().due_ns <= now_ns; }
  // When the oldest byte becomes due; nothing when the wire is empty.
  std::optional<int64_t> next_due_ns() const;

  const WireStats& stats() const { return stats_; }

 private:
  struct Slot {
    uint8_t byte;
    int64_t due_ns;
  };

  WireConfig config_;
  int64_t byte_ns_;       // time of one byte on the line
  size_t capacity_;
  int64_t line_free_ns_ = 0;  // when the line has finished sending what it was given
  uint64_t burst_one_in_ = 0;  // chance 1/this per byte that a burst starts
  uint64_t burst_left_ = 0;    // bytes of the current burst still to come
  NoiseSource noise_;
  std::deque<Slot> queue_;
  WireStats stats_;
};

}  // namespace tandro::nullmodem
