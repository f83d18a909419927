#include "packet/frame_assembler.h"

#include "wire/repair_report.h"

namespace tandro {

std::optional<Frame> FrameAssembler::push(uint8_t byte) {
  if (length_ == 0 && byte != kStx && byte != kFrameEsc) {
    drop_between(byte);
    return std::nullopt;
  }
  if (length_ == (fec_on() ? raw_.size() : kMaxFrame)) {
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
  std::optional<PayloadRule> rule = payload_rule(code);
  const bool fec = fec_on();
  if (!rule && code == kCodeRepairReport && fec) rule = PayloadRule{kRepairReportSize, kRepairReportSize};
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
  if (fec && is_data_code(code)) {
    if (std::optional<Frame> repaired = judge_with_parity(code, body, body_length, *rule, crc_start)) return *repaired;
  }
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

std::optional<Frame> FrameAssembler::judge_with_parity(uint8_t code, const uint8_t* body, size_t body_length,
                                                       const PayloadRule& rule, uint32_t crc_start) {
  const std::optional<size_t> length = unescape_body(body, body_length, run_.data(), run_.size());
  if (!length || *length < kFecTagBytes) return std::nullopt;
  const std::optional<size_t> level = fec_read_tag(run_[*length - 2], run_[*length - 1]);
  if (!level) return std::nullopt;
  const std::optional<size_t> covered = fec_covered_length(*length, *level);
  if (!covered || *covered <= crc_bytes_ || *covered - crc_bytes_ > rule.max) return std::nullopt;
  // Beyond repair, or a repair that fails the CRC: the plain reading judges the frame, as
  // it does a plain frame whose last bytes merely look like a tag.
  const std::optional<FecRepair> repair = fec_->repair(run_.data(), *length);
  if (!repair) return std::nullopt;
  const uint16_t stored = static_cast<uint16_t>(*covered - crc_bytes_);
  const uint8_t* payload = run_.data() + crc_bytes_;
  uint8_t expect[4];
  crc_field(payload, stored, crc_bytes_, expect, crc_start);
  for (uint16_t i = 0; i < crc_bytes_ && i < 4; ++i) {
    if (expect[i] != run_[i]) return std::nullopt;
  }
  Frame frame;
  frame.code = code;
  frame.parity = true;
  frame.repaired = repair->repaired;
  frame.worst = repair->worst;
  frame.payload = std::span<const uint8_t>(payload, stored);
  frame.verdict = stored >= rule.min && payload_shape_ok(code, payload, stored) ? Verdict::kGood : Verdict::kMisshapen;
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
