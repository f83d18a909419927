#include "packet/frame_assembler.h"

#include <cstring>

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
  std::optional<PayloadRule> rule = payload_rule(code, wide_);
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
    frame.verdict = stored >= rule->min && payload_shape_ok(code, payload_.data(), stored, wide_) ? Verdict::kGood
                                                                                           : Verdict::kMisshapen;
  }
  return frame;
}

namespace {

// The values a frame carries only as an escape (1Eh, then the value XOR 80h).
bool escaped_value(uint8_t value) {
  return value == kStx || value == 0x11 || value == 0x13 || value == kFrameEsc || value == kSubstitutePrefix ||
         value == kControlX;
}

// Readings tried for one frame with parity beyond repair, at most, of each kind: each costs
// a pass over the frame and its codewords, and a frame hit that often is better sent again.
constexpr size_t kMaxReadings = 96;

}  // namespace

std::optional<Frame> FrameAssembler::judge_with_parity(uint8_t code, const uint8_t* body, size_t body_length,
                                                       const PayloadRule& rule, uint32_t crc_start) {
  const std::optional<size_t> length = unescape_body(body, body_length, run_.data(), run_.size());
  if (!length) return std::nullopt;
  if (std::optional<Frame> frame = repair_run(code, *length, rule, crc_start, 0)) return frame;
  // A plain frame that passes its CRC is taken as one; the readings below are for frames
  // that are damaged either way.
  uint16_t stored = 0;
  if (decode_payload(body, body_length, payload_.data(), rule.max, &stored, crc_bytes_, crc_start)) {
    return std::nullopt;
  }
  std::memcpy(taken_.data(), run_.data(), *length);
  // A hit that made an escape out of a plain byte (a 1Eh that swallows the byte after it) or
  // broke one (the 1Eh of an escape turned into another byte) shifts every byte after it by
  // one, and no codeword decodes. Read the frame again with each such hit undone in turn:
  // every 1Eh as a byte of its own, and every byte followed by what an escape would hold as
  // the 1Eh of an escape. The CRC, checked after the repair, judges each reading.
  size_t readings = 0;
  for (size_t pos = 0; pos + 1 < body_length && readings < kMaxReadings; ++pos) {
    BodyReading reading;
    if (body[pos] == kSubstitutePrefix) {
      reading.literal_at = pos;
    } else if (escaped_value(static_cast<uint8_t>(body[pos + 1] ^ kSubstituteFlip)) && body[pos + 1] != kFrameEsc) {
      reading.escape_at = pos;
    } else {
      continue;
    }
    ++readings;
    const std::optional<size_t> n = unescape_body(body, body_length, run_.data(), run_.size(), reading);
    // A broken escape read as one leaves nothing for the codec to change, yet was a hit.
    const uint16_t undone = reading.escape_at == pos ? 1 : 0;
    if (n) {
      if (std::optional<Frame> frame = repair_run(code, *n, rule, crc_start, undone)) return frame;
    }
    if (reading.literal_at == pos) ++pos;  // the byte after it was read with it
  }
  // A byte lost on the way (an XON or XOFF that noise made, taken by the flow control) or
  // one that came from nowhere shifts the bytes after it too, from a place nothing marks.
  // Read the frame with a byte put in, or taken out, every 2 K bytes: one of those places
  // lies within K bytes of the true one, and the bytes between, misplaced by one, cost each
  // codeword at most one symbol more.
  if (*length < kFecTagBytes + 2) return std::nullopt;
  const std::optional<size_t> level = fec_read_tag(taken_[*length - 2], taken_[*length - 1]);
  if (!level) return std::nullopt;
  for (const int shift : {1, -1}) {
    const size_t n = *length + static_cast<size_t>(shift);
    if (n > run_.size()) continue;
    const std::optional<size_t> covered = fec_covered_length(n, *level);
    if (!covered) continue;
    const size_t step = 2 * fec_codewords(*covered, *level);
    readings = 0;
    for (size_t at = step / 2; at + kFecTagBytes < *length && readings < kMaxReadings; at += step, ++readings) {
      std::memcpy(run_.data(), taken_.data(), at);
      if (shift > 0) {
        run_[at] = 0;
        std::memcpy(run_.data() + at + 1, taken_.data() + at, *length - at);
      } else {
        std::memcpy(run_.data() + at, taken_.data() + at + 1, *length - at - 1);
      }
      if (std::optional<Frame> frame = repair_run(code, n, rule, crc_start, 1)) return frame;
    }
  }
  return std::nullopt;
}

std::optional<Frame> FrameAssembler::repair_run(uint8_t code, size_t length, const PayloadRule& rule,
                                                uint32_t crc_start, uint16_t undone) {
  if (length < kFecTagBytes) return std::nullopt;
  const std::optional<size_t> level = fec_read_tag(run_[length - 2], run_[length - 1]);
  if (!level) return std::nullopt;
  const std::optional<size_t> covered = fec_covered_length(length, *level);
  if (!covered || *covered <= crc_bytes_ || *covered - crc_bytes_ > rule.max) return std::nullopt;
  const std::optional<FecRepair> repair = fec_->repair(run_.data(), length);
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
  frame.repaired = static_cast<uint16_t>(repair->repaired + undone);
  frame.worst = repair->worst;
  frame.payload = std::span<const uint8_t>(payload, stored);
  frame.verdict = stored >= rule.min && payload_shape_ok(code, payload, stored, wide_) ? Verdict::kGood : Verdict::kMisshapen;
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
