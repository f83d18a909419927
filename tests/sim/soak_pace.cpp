#include "soak_pace.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "driver/main_sequence.h"
#include "packet/receiver.h"
#include "platform/clock.h"
#include "transmit/outgoing.h"
#include "transmit/transmitter.h"

namespace tandro::sim::soak {

// Bytes on the wire per payload byte, for the contents and the code substitution setting.
double wire_factor(const SoakFile& f, bool no_substitution) {
  if (f.kind.find("special") != std::string::npos) return no_substitution ? 2.0 : 1.4;
  if (f.kind.find("random") != std::string::npos) return no_substitution ? 1.03 : 1.02;
  return 1.0;
}

// The block size a file goes with: the block count has its limit.
uint32_t block_size_for(uint64_t size, uint32_t block_size) {
  const uint64_t needed = (size + kMaxBlockCount - 1) / kMaxBlockCount;
  return static_cast<uint32_t>(std::max<uint64_t>(block_size, needed));
}

uint32_t block_count(uint64_t size, uint32_t block_size) {
  const uint32_t bs = block_size_for(size, block_size);
  return static_cast<uint32_t>((size + bs - 1) / bs);
}

double file_wire_bytes(const SoakFile& f, uint32_t block_size, bool no_substitution) {
  const double size = static_cast<double>(f.contents.size());
  return kFileOverhead + block_count(f.contents.size(), block_size) * kFrameOverhead +
         size * wire_factor(f, no_substitution);
}

// How many of the byte-level kinds share the level's damage.
int byte_kinds(uint32_t kinds) {
  return ((kinds & kBitErrors) ? 1 : 0) + ((kinds & kBursts) ? 1 : 0) + ((kinds & kSlips) ? 1 : 0);
}

// Per-bit damage of the byte-level kinds, all together: the level's rate, shared among them.
double damage_per_bit(Level level, uint32_t kinds) {
  const Ratio ber = level_ber(level);
  if (ber.never() || byte_kinds(kinds) == 0) return 0;
  return static_cast<double>(ber.num) / static_cast<double>(ber.den);
}

double frame_ok(uint32_t block_size, double per_bit) { return std::exp(-per_bit * (block_size * 1.3 + 16) * 8); }

uint32_t ack_timeout_ms(uint32_t block_size, int32_t bps) {
  // The transmitter's base wait and four blocks' time on the line.
  return static_cast<uint32_t>(kAckTimeoutBaseMs) + 4 * (block_size * 10000 / static_cast<uint32_t>(bps));
}

// The expected time to get one block through: it goes again until a copy arrives whole;
// each resend after a NAK costs a pause of a second and a block, and the errors that only
// an ACK time-out notices (a reply lost, a frame gone without a trace; more of them once
// the window has narrowed) cost the time-out as well.
double block_cost_ms(uint32_t block_size, double per_bit, double frame_loss, int32_t bps, double wire) {
  const double ok = frame_ok(block_size, per_bit) * std::max(0.05, 1 - 4 * frame_loss);
  const double block_ms = (block_size * wire + 14) * 10000.0 / bps;
  const double errors = 1 / ok - 1;
  const double silent = 0.5 * (1 - ok) + 4 * frame_loss;
  return block_ms + errors * (block_ms + 1000 + silent * ack_timeout_ms(block_size, bps));
}

double as_double(const Ratio& r) { return r.never() ? 0 : static_cast<double>(r.num) / static_cast<double>(r.den); }

bool has_option(const std::vector<std::string>& options, const std::string& o) {
  return std::find(options.begin(), options.end(), o) != options.end();
}

uint32_t ack_window(const SoakPlan& p) {
  if (has_option(p.common, "-A")) return 0;
  return has_option(p.common, "-W1") ? 1 : has_option(p.common, "-W64") ? 64 : 8;
}

double round_trip_blocks(const SoakPlan& p) {
  const double byte_ms = 10000.0 / p.bps;
  const double frame_bytes = p.block_size + kFrameOverhead;
  const double queued = std::max(1.0, std::min<double>(ack_window(p), p.bps / 16.0 / frame_bytes));
  return (2.0 * p.latency_ms + kReplyBytes * byte_ms) / (frame_bytes * byte_ms) + queued;
}

Timing plan_timing(const SoakPlan& p) {
  const bool no_sub = has_option(p.common, "-NC");
  const bool acks_off = has_option(p.common, "-A");
  const uint32_t window = acks_off ? 8 : ack_window(p);
  const double per_bit = damage_per_bit(p.level, p.kinds);
  const double frames = (p.kinds & kFrameRandom) ? as_double(p.line.a_to_b.lose_frame) : 0;
  const double byte_ms = 10000.0 / p.bps;
  double noisy[2] = {0, 0}, clean[2] = {0, 0};
  uint32_t files = 0;
  for (End e : {End::a, End::b}) {
    const int me = index_of(e), peer = index_of(other(e));
    for (const SoakFile& f : p.end(e).files) {
      ++files;
      const uint32_t bs = block_size_for(f.contents.size(), p.block_size);
      const uint32_t blocks = block_count(f.contents.size(), p.block_size);
      const double wire = wire_factor(f, no_sub);
      const double bytes = file_wire_bytes(f, p.block_size, no_sub);
      clean[me] += bytes * byte_ms;
      noisy[me] += kFileOverhead * byte_ms;
      if (blocks > 0) {
        // The last block may be short; count it whole, on the safe side.
        noisy[me] += blocks * block_cost_ms(bs, per_bit, frames, p.bps, wire);
      }
      const double replies = (acks_off ? 1 : blocks) * kReplyBytes * byte_ms;
      clean[peer] += replies;
      noisy[peer] += replies;
      // The window runs dry when a round trip takes longer than the window's blocks.
      const double block_ms = (bs * wire + kFrameOverhead) * byte_ms;
      const double round_ms = 2.0 * p.latency_ms + kReplyBytes * byte_ms + 4;
      if (!acks_off && block_ms * window < round_ms) noisy[me] += blocks * (round_ms / window - block_ms);
      // With a window of 1 no later block shows the receiver a gap, nor does a later ACK
      // stand in for a lost one: a data frame that vanishes or arrives under another code,
      // and a reply lost or damaged, each cost the ACK time-out.
      if (!acks_off && window == 1) {
        const double silent = 8 * frames + (1 - std::exp(-per_bit * kReplyBytes * 8));
        noisy[me] += blocks * silent * ack_timeout_ms(bs, p.bps);
      }
    }
  }
  Timing t{};
  t.data_ms = static_cast<uint32_t>(std::max(clean[0], clean[1]));
  t.expected_ms = static_cast<uint32_t>(std::min(2000 + 4.0 * p.latency_ms + std::max(noisy[0], noisy[1]) + 1000, 1e9));
  const uint32_t ack_ms = ack_timeout_ms(p.block_size, p.bps);
  uint64_t slack = 60000;
  if (per_bit > 0 || (p.kinds & (kFrameRandom | kFrameScripted | kCodeFlips))) {
    slack += static_cast<uint64_t>(files + 2) * (2 * ack_ms + 23000);
  }
  // A frame fault by script may cost a time-out each.
  // (Most scripted hits fall on frames that never come; eight a direction is plenty.)
  for (End e : {End::a, End::b}) slack += std::min<size_t>(p.line.from(e).frames.size(), 8) * (ack_ms + 23000ull);
  if (p.kinds & (kXoffStuck | kStall | kCtsLow)) {
    uint32_t held = 0;
    for (End e : {End::a, End::b}) {
      for (const Window& w : {p.line.from(e).stall, p.line.from(e).cts_low}) {
        if (w.from_ms != kNever && w.until_ms != kNever) held = std::max(held, w.until_ms - w.from_ms);
      }
    }
    slack += held + 7ull * ack_ms + 130000;
  }
  if (p.kinds & kAbort) slack += 10000;
  t.slack_ms = static_cast<uint32_t>(std::min<uint64_t>(slack, 0x7FFFFFFF));
  return t;
}

uint32_t heal_bound_ms(const SoakPlan& p) {
  const bool no_sub = has_option(p.common, "-NC");
  const double byte_ms = 10000.0 / p.bps;
  double batch_ms = 0;
  uint32_t largest_block = p.block_size;
  for (End e : {End::a, End::b}) {
    for (const SoakFile& f : p.end(e).files) {
      const uint32_t bs = block_size_for(f.contents.size(), p.block_size);
      largest_block = std::max(largest_block, bs);
      const double round_ms = 2.0 * p.latency_ms + (kReplyBytes + bs * wire_factor(f, no_sub) + kFrameOverhead) * byte_ms;
      batch_ms += kFileOverhead * byte_ms + 2.0 * p.latency_ms + block_count(f.contents.size(), p.block_size) * round_ms;
    }
  }
  constexpr double kReceiveTimeoutMs = kReceiveTimeoutTicks * 10000.0 / kTicksPer10Seconds;
  const double give_up_ms = (kSilentClosingWaits + 1) * kReceiveTimeoutMs + 5.0 * ack_timeout_ms(largest_block, p.bps);
  return static_cast<uint32_t>(std::min(batch_ms + give_up_ms + 60000, 1e9));
}

// The per-frame rate of the random frame faults at a level.
Ratio frame_rate(Level level) {
  switch (level) {
    case Level::clean: return Ratio{};
    case Level::ber_1e6: return one_in(2000);
    case Level::ber_1e5: return one_in(1000);
    case Level::ber_1e4: return one_in(500);
    case Level::ber_3e4: return one_in(300);
    case Level::ber_1e3: return one_in(200);
  }
  return Ratio{};
}

}  // namespace tandro::sim::soak
