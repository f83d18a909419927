// How a simulated line is set up: its speed and latency, the driver buffers of each end,
// and the faults of each direction.
//
// Everything here is plain data, read by SimLine when a run starts. A direction is named by
// the end that sends on it (`a_to_b` carries what end A transmits). Probabilities are integer
// ratios (see prng.h); times are virtual milliseconds since the start of the run.
//
// Faults come in three kinds:
// - noise on every byte that goes onto the wire: bit errors (per bit), dropped, duplicated
//   and inserted bytes (per byte), and Gilbert-Elliott bursts (a good and a bad state, with
//   per-byte chances of entering and leaving the bad one and a bit-error rate inside it);
// - frame-aware faults, for frames as the sender wrote them (an 02h up to the next 1Bh): the
//   whole frame lost, its 02h flipped, its code letter flipped, the frame cut short; at
//   random rates or scripted for the n-th frame (of one code letter, or of all);
// - events at a time: an XOFF that arrives at the receiver and is never followed by XON, the
//   sender held as if it had received XOFF, CTS held low, the carrier dropping (at a time, or
//   after a number of bytes in one direction), an end hanging up.
//
// `faults_end_at_ms` heals the line: from that time on no fault of any kind begins (what
// one already did stays: a frame being lost or cut goes on to its end, an XOFF that arrived
// is not taken back), a held sender and a low CTS are released, and the carrier no longer
// drops. An end hanging up is its host's doing, not the line's, and still happens.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/prng.h"

namespace tandro::sim {

enum class End : uint8_t { a = 0, b = 1 };

constexpr int index_of(End e) { return static_cast<int>(e); }
constexpr End other(End e) { return e == End::a ? End::b : End::a; }
constexpr char end_name(End e) { return e == End::a ? 'A' : 'B'; }

inline constexpr uint32_t kNever = UINT32_MAX;

// A span of virtual time [from_ms, until_ms). The default span is empty.
struct Window {
  uint32_t from_ms = kNever;
  uint32_t until_ms = kNever;
  constexpr bool contains(uint32_t ms) const { return ms >= from_ms && ms < until_ms; }
};

constexpr Window from_ms(uint32_t ms) { return Window{ms, kNever}; }
constexpr Window between_ms(uint32_t from, uint32_t until) { return Window{from, until}; }

enum class FaultKind : uint8_t {
  bit_error,      // detail: the bits flipped
  burst_start,    // the bad state of a burst begins
  burst_end,
  drop,           // detail: the byte dropped
  duplicate,      // detail: the byte sent twice
  insert,         // detail: the random byte inserted after the one at offset
  lose_frame,     // the frame starting at offset never arrives
  flip_stx,       // detail: the bits flipped in the frame's 02h
  flip_code,      // detail: the bits flipped in the frame's code letter
  truncate,       // the frame loses its bytes from offset up to its closing 1Bh
  xoff_injected,  // a 13h arrives at the receiver, and no 11h will follow
  stall_start,    // the sender is held as if it had received XOFF
  stall_end,
  cts_low_start,  // the sender sees CTS low
  cts_low_end,
  carrier_drop,   // both ends lose the carrier
  hang_up,        // the sending end went away: its peer sees the carrier drop
};

const char* fault_name(FaultKind kind);

// One scripted frame fault: the nth frame (1-based) whose code letter is `code` (0: the nth
// frame of any code) suffers `kind`, which is lose_frame, flip_stx, flip_code or truncate.
// `mask` is the XOR for the flips (0: one random bit); `keep` is how many bytes after the
// 02h a truncated frame keeps, its code letter included (at least 1).
struct FrameFault {
  FaultKind kind = FaultKind::lose_frame;
  uint8_t code = 0;
  uint32_t nth = 1;
  uint8_t mask = 0;
  uint16_t keep = 1;
};

struct Burst {
  Ratio enter;      // per byte, in the good state
  Ratio leave;      // per byte, in the bad state
  Ratio bit_error;  // per bit, in the bad state
};

struct Faults {
  // Noise on every byte.
  Ratio bit_error;  // per bit, 8 data bits a byte
  Burst burst;
  Ratio drop;
  Ratio duplicate;
  Ratio insert;
  // Frame-aware, per frame.
  Ratio lose_frame;
  Ratio flip_stx;
  Ratio flip_code;
  Ratio truncate_frame;  // keeps 1 to 16 bytes after the 02h, chosen at random
  uint8_t code_flip_mask = 0;  // XOR for random code flips; 0: one random bit
  std::vector<FrameFault> frames;
  // Events.
  std::optional<uint32_t> inject_xoff_at_ms;
  Window stall;    // sender held as if it had received XOFF
  Window cts_low;  // the sender's CTS reads low (and holds it when its mask obeys CTS)
  std::optional<uint64_t> carrier_drop_after_bytes;  // bytes put on the wire this way
};

struct LineEndConfig {
  uint32_t tx_buffer = 16384;
  uint32_t rx_buffer = 4096;
  bool driver_present = true;             // false: open() fails
  std::optional<uint32_t> hang_up_at_ms;  // this end goes away at that time
};

struct LineConfig {
  int32_t bps = 38400;       // both ends start at this speed; each may set its own
  uint32_t latency_ms = 0;   // one way, each direction
  LineEndConfig a, b;
  Faults a_to_b, b_to_a;
  std::optional<uint32_t> carrier_drop_at_ms;
  uint32_t faults_end_at_ms = kNever;  // the line heals at this time
  // Whether the line keeps a trace of every byte (Result::a_to_b.trace); off for runs that
  // move more bytes than a trace of them would fit in memory. The counters are always kept.
  bool trace = true;

  LineEndConfig& end(End e) { return e == End::a ? a : b; }
  const LineEndConfig& end(End e) const { return e == End::a ? a : b; }
  // The faults of the direction that `sender` transmits on.
  Faults& from(End sender) { return sender == End::a ? a_to_b : b_to_a; }
  const Faults& from(End sender) const { return sender == End::a ? a_to_b : b_to_a; }
};

}  // namespace tandro::sim
