#include "platform/telnet_filter.h"

namespace tandro {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kNul = 0x00;

}  // namespace

TelnetFilter::TelnetFilter() {
  for (uint8_t option : {kOptBinary, kOptSuppressGoAhead}) {
    us_[option] = State::kWantYes;
    him_[option] = State::kWantYes;
    answer(kWill, option);
    answer(kDo, option);
  }
}

void TelnetFilter::answer(uint8_t verb, uint8_t option) {
  if (line_.free_space() < 3) return;
  line_.push(kIac);
  line_.push(verb);
  line_.push(option);
}

void TelnetFilter::negotiate(uint8_t verb, uint8_t option) {
  // WILL/WONT speak of what the peer performs, DO/DONT of what it asks us to perform.
  const bool about_peer = verb == kWill || verb == kWont;
  const bool enable = verb == kWill || verb == kDo;
  State& state = about_peer ? him_[option] : us_[option];
  const uint8_t agree = about_peer ? kDo : kWill;
  const uint8_t refuse = about_peer ? kDont : kWont;
  if (enable) {
    if (!wanted(option)) {
      answer(refuse, option);
    } else if (state == State::kNo) {
      state = State::kYes;
      answer(agree, option);
    } else {
      state = State::kYes;  // in force already, or the answer to our offer
    }
    return;
  }
  if (state == State::kYes) answer(refuse, option);  // the peer turns it off: acknowledge
  state = State::kNo;                                // or it refused our offer
}

bool TelnetFilter::command(uint8_t byte) {
  switch (byte) {
    case kIac:
      step_ = Step::kData;
      return true;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = byte;
      step_ = Step::kOption;
      return false;
    case kSb:
      step_ = Step::kSub;
      return false;
    default:
      // NOP, data mark, break, interrupt, are-you-there, go-ahead, a stray SE: nothing to do.
      step_ = Step::kData;
      return false;
  }
}

uint32_t TelnetFilter::decode(std::span<uint8_t> bytes) {
  uint32_t kept = 0;
  for (const uint8_t byte : bytes) {
    switch (step_) {
      case Step::kData:
        if (byte == kIac) {
          step_ = Step::kIac;
          continue;
        }
        if (after_cr_ && byte == kNul && !binary_in()) {
          after_cr_ = false;
          continue;
        }
        after_cr_ = byte == kCr;
        bytes[kept++] = byte;
        continue;
      case Step::kIac:
        if (command(byte)) {
          after_cr_ = false;
          bytes[kept++] = byte;
        }
        continue;
      case Step::kOption:
        negotiate(verb_, byte);
        step_ = Step::kData;
        continue;
      case Step::kSub:
        if (byte == kIac) step_ = Step::kSubIac;
        continue;
      case Step::kSubIac:
        if (byte == kSe) {
          step_ = Step::kData;
        } else if (byte == kIac) {
          step_ = Step::kSub;  // FFh inside the subnegotiation
        } else {
          // A command inside a subnegotiation that was never closed: the peer has moved
          // on, and so do we.
          command(byte);
        }
        continue;
    }
  }
  return kept;
}

ByteRing& TelnetFilter::encode(ByteRing& data, int64_t now_ms) {
  if (holding_) {
    if (hold_until_ms_ < 0) hold_until_ms_ = now_ms + kHoldMs;
    holding_ = us_[kOptBinary] == State::kWantYes && now_ms < hold_until_ms_;
    if (holding_) return line_;
  }
  const bool binary = binary_out();
  while (!data.empty() && line_.free_space() >= kAnswerReserve + 2) {
    const uint8_t byte = data.pop();
    line_.push(byte);
    if (byte == kIac) {
      line_.push(kIac);
    } else if (byte == kCr && !binary) {
      line_.push(kNul);
    }
  }
  return line_;
}

}  // namespace tandro
