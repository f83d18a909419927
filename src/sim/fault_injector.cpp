/*
 * Passes the sent stream through a small state machine that decides the fate of a whole frame at
 * its start and then applies noise to each byte let through. A byte enters at feed; an 02h waits
 * in start_held until resolve_start has chosen the frame faults, and emit adds the per-byte noise
 * and writes the result. The states follow the bytes as sent, not as damaged, so a flipped 02h or
 * 1Bh does not confuse the tracking. Random draws share one generator, so changing their order
 * changes what a given seed produces.
 */
#include "sim/fault_injector.h"

namespace tandro::sim {

namespace {
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEsc = 0x1B;
// The longest prefix a randomly truncated frame keeps after its 02h.
constexpr uint64_t kMaxRandomKeep = 16;
}  // namespace

// The faults, the log and the counters are held by reference and must outlive the injector.
FaultInjector::FaultInjector(const Faults& faults, Dir dir, uint64_t seed, FaultLog& log,
                             DirectionCounters& counters, uint32_t faults_end_ms)
    : faults_(faults), faults_end_ms_(faults_end_ms), dir_(dir), prng_(seed), log_(log), counters_(counters) {}

void FaultInjector::record(uint32_t now_ms, FaultKind kind, uint64_t offset, uint8_t detail) {
  log_.push_back(FaultRecord{now_ms, dir_, kind, offset, detail});
  ++counters_.faults;
}

// Noise between frames is logged as a fault but damages no frame. The flag makes a frame hit
// several times count once, when end_frame closes it.
void FaultInjector::damage() {
  if (frame_open_) frame_damaged_ = true;
}

uint8_t FaultInjector::flip_mask(uint8_t configured) {
  if (configured != 0) return configured;
  return static_cast<uint8_t>(1u << prng_.below(8));
}

void FaultInjector::feed(uint8_t byte, uint32_t now_ms, std::string& out) {
  const uint64_t offset = offset_++;
  switch (state_) {
    case State::outside:
      if (byte == kStx) {
        hold_start(offset);
      } else {
        emit(byte, offset, now_ms, out);
      }
      return;
    case State::start_held:
      if (byte == kStx) {
        // Two 02h in a row: the first starts a frame without a code letter.
        resolve_start(false, 0, 0, now_ms, out);
        // Has to run before hold_start, which clears the damage flag; the other way round the
        // finished frame would go uncounted.
        end_frame();
        hold_start(offset);
      } else {
        resolve_start(true, byte, offset, now_ms, out);
      }
      return;
    case State::in_frame:
      if (byte == kStx) {
        end_frame();
        hold_start(offset);
        return;
      }
      // Tested before the truncation limit, so a cut frame still sends its closing 1Bh. The byte
      // is emitted before end_frame so that noise on it counts against this frame.
      if (byte == kEsc) {
        emit(byte, offset, now_ms, out);
        end_frame();
        state_ = State::outside;
        return;
      }
      if (keep_left_ == 0) {
        if (!truncation_logged_) {
          record(now_ms, FaultKind::truncate, offset, 0);
          truncation_logged_ = true;
        }
        damage();
        return;
      }
      if (keep_left_ != UINT32_MAX) --keep_left_;
      emit(byte, offset, now_ms, out);
      return;
    case State::dropping:
      // A new 02h is not part of the lost frame and gets a decision of its own, while a closing
      // 1Bh is swallowed with the frame it ends.
      if (byte == kStx) {
        end_frame();
        hold_start(offset);
      } else if (byte == kEsc) {
        end_frame();
        state_ = State::outside;
      }
      return;
  }
}

// Decides the frame without its code letter: the byte that follows is then handled as payload, so
// it is not counted by code and code flips and truncation do not apply to it.
void FaultInjector::flush(uint32_t now_ms, std::string& out) {
  if (state_ == State::start_held) resolve_start(false, 0, 0, now_ms, out);
}

void FaultInjector::hold_start(uint64_t offset) {
  state_ = State::start_held;
  start_offset_ = offset;
  frame_open_ = true;
  frame_damaged_ = false;
  keep_left_ = UINT32_MAX;
  truncation_logged_ = false;
}

void FaultInjector::end_frame() {
  if (frame_open_ && frame_damaged_) ++counters_.damaged_frames;
  frame_open_ = false;
  frame_damaged_ = false;
}

void FaultInjector::resolve_start(bool has_code, uint8_t code, uint64_t code_offset, uint32_t now_ms,
                                  std::string& out) {
  ++counters_.frames;
  // Counted before the comparison with nth below, so the first frame is number 1.
  ++frames_seen_;
  if (has_code) ++frames_by_code_[code];
  if (now_ms >= faults_end_ms_) {
    emit(kStx, start_offset_, now_ms, out);
    state_ = State::in_frame;
    if (has_code) emit(code, code_offset, now_ms, out);
    if (has_code && code == kEsc) {
      end_frame();
      state_ = State::outside;
    }
    return;
  }

  // The random choices are made first; a matching script entry can then add a fault or replace its
  // mask or length, but cannot cancel one.
  bool lose = prng_.chance(faults_.lose_frame);
  bool flip_stx = prng_.chance(faults_.flip_stx);
  bool flip_code = prng_.chance(faults_.flip_code);
  bool truncate = prng_.chance(faults_.truncate_frame);
  uint8_t stx_mask = 0, code_mask = faults_.code_flip_mask;
  uint32_t keep = truncate ? static_cast<uint32_t>(1 + prng_.below(kMaxRandomKeep)) : UINT32_MAX;
  for (const FrameFault& ff : faults_.frames) {
    const bool any_code = ff.code == 0;
    // A frame without a code letter can match only entries for any code.
    if (!any_code && (!has_code || ff.code != code)) continue;
    const uint32_t seen = any_code ? frames_seen_ : frames_by_code_[code];
    if (seen != ff.nth) continue;
    switch (ff.kind) {
      case FaultKind::lose_frame: lose = true; break;
      case FaultKind::flip_stx: flip_stx = true; stx_mask = ff.mask; break;
      case FaultKind::flip_code: flip_code = true; code_mask = ff.mask; break;
      case FaultKind::truncate:
        truncate = true;
        // A keep of 0 must not reach the subtraction below: 0 - 1 wraps to UINT32_MAX, which means
        // no limit.
        keep = ff.keep == 0 ? 1 : ff.keep;
        break;
      default: break;
    }
  }

  // Losing the frame overrides the other faults, so no flip or cut is logged for it.
  if (lose) {
    record(now_ms, FaultKind::lose_frame, start_offset_, 0);
    damage();
    // With 1Bh as its code the frame is already over; entering dropping here would swallow bytes
    // that follow it.
    if (has_code && code == kEsc) {
      end_frame();
      state_ = State::outside;
    } else {
      state_ = State::dropping;
    }
    return;
  }

  uint8_t stx = kStx;
  if (flip_stx) {
    const uint8_t mask = flip_mask(stx_mask);
    stx ^= mask;
    record(now_ms, FaultKind::flip_stx, start_offset_, mask);
    damage();
  }
  emit(stx, start_offset_, now_ms, out);
  state_ = State::in_frame;
  if (!has_code) return;

  uint8_t letter = code;
  if (flip_code) {
    const uint8_t mask = flip_mask(code_mask);
    letter ^= mask;
    record(now_ms, FaultKind::flip_code, code_offset, mask);
    damage();
  }
  // With keep 3 the letter and two payload bytes pass, and the third payload byte is the first to
  // be cut and logged.
  if (truncate) keep_left_ = keep - 1;  // the code letter is the first byte kept
  emit(letter, code_offset, now_ms, out);
  // Tests the letter as sent: a flip that turns another letter into 1Bh does not end the frame
  // here.
  if (code == kEsc) {
    end_frame();
    state_ = State::outside;
  }
}

void FaultInjector::emit(uint8_t byte, uint64_t offset, uint32_t now_ms, std::string& out) {
  if (now_ms >= faults_end_ms_) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  // A dropped byte returns before the burst step, so it neither starts nor ends a burst.
  if (prng_.chance(faults_.drop)) {
    record(now_ms, FaultKind::drop, offset, byte);
    damage();
    return;
  }
  if (bad_state_) {
    if (prng_.chance(faults_.burst.leave)) {
      bad_state_ = false;
      record(now_ms, FaultKind::burst_end, offset, 0);
    }
  } else if (prng_.chance(faults_.burst.enter)) {
    bad_state_ = true;
    record(now_ms, FaultKind::burst_start, offset, 0);
  }
  // Chosen after the burst step, so the byte that starts a burst already suffers its rate and the
  // byte that ends one gets the normal rate.
  const Ratio& rate = bad_state_ ? faults_.burst.bit_error : faults_.bit_error;
  if (!rate.never()) {
    uint8_t mask = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // Each bit is drawn separately; hits on bits 0 and 3 give mask 09h, logged as one record.
      if (prng_.chance(rate)) mask |= static_cast<uint8_t>(1u << bit);
    }
    if (mask != 0) {
      byte ^= mask;
      record(now_ms, FaultKind::bit_error, offset, mask);
      damage();
    }
  }
  out.push_back(static_cast<char>(byte));
  // Copies the byte after any bit errors, so both copies carry the same damage.
  if (prng_.chance(faults_.duplicate)) {
    out.push_back(static_cast<char>(byte));
    record(now_ms, FaultKind::duplicate, offset, byte);
    damage();
  }
  if (prng_.chance(faults_.insert)) {
    const uint8_t extra = static_cast<uint8_t>(prng_.below(256));
    out.push_back(static_cast<char>(extra));
    record(now_ms, FaultKind::insert, offset, extra);
    damage();
  }
}

}  // namespace tandro::sim
