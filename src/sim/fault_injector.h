// The noise of one direction of a simulated line.
//
// Every byte that leaves the sender's driver buffer passes through `feed`, which appends to
// `out` what actually goes onto the wire: nothing, the byte, the byte damaged, or more bytes
// than one. The injector follows the frames of the sent stream (an 02h, the code letter, the
// payload, a closing 1Bh; a new 02h also ends an unterminated frame) so that it can lose,
// flip or cut a whole frame. The decision for a frame needs its code letter, so an 02h is
// held back until the byte after it arrives; `flush` lets it go when nothing follows yet.
// All randomness comes from the injector's own generator, drawn only for the faults that
// are configured, so a clean direction draws nothing, and none at all from `faults_end_ms` on:
// from then the bytes pass as they are (a frame already being lost or cut goes on to its end).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/line_config.h"
#include "sim/line_record.h"
#include "sim/prng.h"

namespace tandro::sim {

class FaultInjector {
 public:
  FaultInjector(const Faults& faults, Dir dir, uint64_t seed, FaultLog& log, DirectionCounters& counters,
                uint32_t faults_end_ms = kNever);

  void feed(uint8_t byte, uint32_t now_ms, std::string& out);
  void flush(uint32_t now_ms, std::string& out);
  // True while an 02h is held back.
  bool holding() const { return state_ == State::start_held; }
  // Bytes fed so far: the offset of the next byte in the sent stream.
  uint64_t offset() const { return offset_; }

  // Logs an event of this direction that the line itself makes (stalls, hang-ups).
  void record(uint32_t now_ms, FaultKind kind, uint64_t offset, uint8_t detail);

 private:
  enum class State : uint8_t { outside, start_held, in_frame, dropping };

  void hold_start(uint64_t offset);
  void resolve_start(bool has_code, uint8_t code, uint64_t code_offset, uint32_t now_ms, std::string& out);
  void end_frame();
  void emit(uint8_t byte, uint64_t offset, uint32_t now_ms, std::string& out);
  void damage();
  uint8_t flip_mask(uint8_t configured);

  const Faults& faults_;
  uint32_t faults_end_ms_;
  Dir dir_;
  Prng prng_;
  FaultLog& log_;
  DirectionCounters& counters_;

  State state_ = State::outside;
  uint64_t offset_ = 0;
  uint64_t start_offset_ = 0;
  bool frame_open_ = false;
  bool frame_damaged_ = false;
  uint32_t keep_left_ = UINT32_MAX;  // bytes a truncated frame may still pass
  bool truncation_logged_ = false;
  bool bad_state_ = false;
  uint32_t frames_seen_ = 0;
  std::array<uint32_t, 256> frames_by_code_{};
};

}  // namespace tandro::sim
