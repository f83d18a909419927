// A fixed-size ring of bytes for the serial driver's user-space buffers.
//
// Head and tail are free-running 32-bit counters, so "full" and "empty" need no spare slot
// and the difference is always the fill. The storage is a power of two; `limit` may be set
// below it (the receive ring keeps its count within 16 bits). Bytes are appended one at a
// time by the program and moved to and from a descriptor in contiguous spans, at most two
// per pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tandro {

class ByteRing {
 public:
  // `capacity_pow2` must be a power of two; `limit` (0: the capacity) the most it holds.
  explicit ByteRing(uint32_t capacity_pow2, uint32_t limit = 0)
      : storage_(new uint8_t[capacity_pow2]),
        mask_(capacity_pow2 - 1),
        limit_(limit == 0 || limit > capacity_pow2 ? capacity_pow2 : limit) {}

  uint32_t size() const { return tail_ - head_; }
  uint32_t free_space() const { return limit_ - size(); }
  bool empty() const { return head_ == tail_; }
  bool full() const { return size() >= limit_; }
  uint32_t limit() const { return limit_; }

  // Only when not full.
  void push(uint8_t byte) { storage_[tail_++ & mask_] = byte; }
  // Only when not empty.
  uint8_t pop() { return storage_[head_++ & mask_]; }

  // The longest run of stored bytes starting at the head.
  std::span<const uint8_t> readable() const {
    const uint32_t start = head_ & mask_;
    const uint32_t run = mask_ + 1 - start;
    return {storage_.get() + start, size() < run ? size() : run};
  }
  void consume(uint32_t n) { head_ += n; }

  // The longest run of free space starting at the tail.
  std::span<uint8_t> writable() {
    const uint32_t start = tail_ & mask_;
    const uint32_t run = mask_ + 1 - start;
    return {storage_.get() + start, free_space() < run ? free_space() : run};
  }
  void commit(uint32_t n) { tail_ += n; }

  void clear() { head_ = tail_; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint32_t mask_;
  uint32_t limit_;
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
};

}  // namespace tandro
