#include "wire.h"

#include <algorithm>
#include <limits>

namespace tandro::nullmodem {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// With no pacing, the latency alone decides how much is in flight; cap it all the same.
constexpr size_t kMaxInFlightBytes = 1 << 20;

}  // namespace

uint64_t NoiseSource::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t NoiseSource::below(uint64_t n) {
  // 2^64 mod n: the draws below it are the surplus that would make the low values likelier.
  const uint64_t surplus = (0 - n) % n;
  for (;;) {
    const uint64_t r = next();
    if (r >= surplus) return r % n;
  }
}

Wire::Wire(const WireConfig& config, uint64_t seed)
    : config_(config),
      byte_ns_(config.bps > 0 ? (kBitsPerByte * kNsPerSecond + config.bps / 2) / config.bps : 0),
      capacity_(kBufferBytes),
      noise_(seed) {
  // A burst flips 4 L bits on average; one starting every N L / 2 bytes keeps the average at
  // 8 / N flipped bits a byte, as with independent errors. No burst starts inside another, so
  // between bursts the chance per byte is 1 / (N L / 2 - L), for the same mean spacing.
  if (config_.burst > 0 && config_.bit_error_rate > 0) {
    const uint64_t length = config_.burst;
    const uint64_t spacing = config_.bit_error_rate > std::numeric_limits<uint64_t>::max() / length
                                 ? std::numeric_limits<uint64_t>::max()
                                 : config_.bit_error_rate * length / 2;
    burst_one_in_ = spacing > 2 * length ? spacing - length : std::max<uint64_t>(spacing, 1);
  }
  if (config_.latency_ns > 0) {
    const int64_t in_flight =
        byte_ns_ > 0 ? config_.latency_ns / byte_ns_ + 1 : static_cast<int64_t>(kMaxInFlightBytes);
    capacity_ += static_cast<size_t>(std::min<int64_t>(in_flight, kMaxInFlightBytes));
  }
}

void Wire::take(const uint8_t* data, size_t count, int64_t now_ns) {
  line_free_ns_ = std::max(line_free_ns_, now_ns);
  for (size_t i = 0; i < count; ++i) {
    ++stats_.bytes_taken;
    // A lost byte still took its time on the line.
    line_free_ns_ += byte_ns_;
    uint8_t byte = data[i];
    if (noise_.one_in(config_.drop)) {
      ++stats_.bytes_dropped;
      continue;
    }
    uint8_t flips = 0;
    if (burst_one_in_ != 0) {
      if (burst_left_ == 0 && noise_.one_in(burst_one_in_)) burst_left_ = config_.burst;
      if (burst_left_ > 0) {
        --burst_left_;
        flips = static_cast<uint8_t>(noise_.next());
      }
    } else {
      for (int bit = 0; bit < 8; ++bit) {
        if (noise_.one_in(config_.bit_error_rate)) flips = static_cast<uint8_t>(flips | (1u << bit));
      }
    }
    if (flips != 0) {
      byte = static_cast<uint8_t>(byte ^ flips);
      ++stats_.bytes_changed;
    }
    queue_.push_back(Slot{byte, line_free_ns_ + config_.latency_ns});
  }
}

size_t Wire::peek_due(int64_t now_ns, uint8_t* out, size_t max) const {
  size_t n = 0;
  for (auto it = queue_.begin(); n < max && it != queue_.end() && it->due_ns <= now_ns; ++it) {
    out[n++] = it->byte;
  }
  return n;
}

void Wire::consume(size_t count) {
  count = std::min(count, queue_.size());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  stats_.bytes_delivered += count;
}

void Wire::discard_due(int64_t now_ns) {
  while (!queue_.empty() && queue_.front().due_ns <= now_ns) {
    queue_.pop_front();
    ++stats_.bytes_discarded;
  }
}

std::optional<int64_t> Wire::next_due_ns() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.front().due_ns;
}

}  // namespace tandro::nullmodem
