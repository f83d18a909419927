#include "packet/frame_assembler.h"

namespace tandro {

std::optional<Frame> FrameAssembler::push(uint8_t byte) {
  if (length_ == 0 && byte != kStx && byte != kFrameEsc) {
    drop_between(byte);
    return std::nullopt;
  }
  if (length_ == raw_.size()) {
    // Longer than any conforming frame: drop it and start again at the next STX.
    reporter_.dropped(length_, DropReason::kOverlong);
    length_ = 0;
    if (byte != kStx) {
      drop_between(byte);
      return std::nullopt;
    }
  }
  raw_[length_++] = byte;
  if (byte != kFrameEsc) return std::nullopt;

  size_t pos = 0;
  uint8_t code = raw_[pos++];
  while (code == kStx && pos < length_) code = raw_[pos++];
  const size_t length = length_;
  length_ = 0;
  if (code == kFrameEsc) {
    reporter_.dropped(length, length == 1 ? DropReason::kResync : DropReason::kNoCode);
    return std::nullopt;
  }
  Frame frame;
  frame.code = code;
  // What follows the code, up to and including the terminator.
  const uint8_t* body = raw_.data() + pos;
  const size_t body_length = length - pos;
  const std::optional<PayloadRule> rule = payload_rule(code);
  if (!rule) return frame;
  if (rule->max == 0) {
    if (body_length == 1) frame.verdict = Verdict::kGood;
    return frame;
  }
  // decode_payload leaves `stored` as it was when the CRC bytes run out.
  constexpr uint16_t kNotReached = 0xFFFF;
  static_assert(kNotReached > kMaxPayload);
  uint16_t stored = kNotReached;
  const uint32_t crc_start = binding_ != nullptr ? binding_->crc_start(code) : kCrc32Init;
  const bool crc_good = decode_payload(body, body_length, payload_.data(), rule->max, &stored, crc_bytes_, crc_start);
  if (stored == kNotReached) {
    frame.payload_reached = false;
    return frame;
  }
  frame.payload = std::span<const uint8_t>(payload_.data(), stored);
  if (crc_good) {
    frame.verdict = stored >= rule->min && payload_shape_ok(code, payload_.data(), stored) ? Verdict::kGood
                                                                                           : Verdict::kMisshapen;
  }
  return frame;
}

void FrameAssembler::drop_between(uint8_t byte) {
  static constexpr uint8_t kWake[] = {'\r', 'T', 'D', '*'};
  bool expected = false;
  if (byte == '\r') {
    wake_matched_ = 1;
    expected = true;
  } else if (wake_matched_ > 0 && wake_matched_ < sizeof kWake && byte == kWake[wake_matched_]) {
    ++wake_matched_;
    expected = true;
  } else {
    wake_matched_ = 0;
    expected = byte == kControlX;
  }
  reporter_.dropped(1, expected ? DropReason::kBetweenFrames : DropReason::kNoise);
}

}  // namespace tandro
