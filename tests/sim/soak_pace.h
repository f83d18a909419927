// How long a soak run should take, from a small model of the line's load.
//
// A direction carries its files' headers and closes, one frame per block (the block's bytes
// as substitution leaves them, plus about 14 bytes of frame), and the replies to the other
// direction's blocks. On a damaged line a block goes again until a copy arrives whole: with
// a frame of b bits and a damage rate of p per bit, a copy gets through with about
// exp(-p b); each failed copy costs the resend, the back-off pause of about a second, and,
// for the errors only an ACK time-out notices (a lost reply, a frame gone without a trace),
// the time-out as well; with a window of 1 every frame lost either way costs one. The window
// runs dry when a round trip outlasts its blocks. The expected time is the longer direction
// plus the handshake and the closing; the bound is 3x that plus a slack for the time-outs
// the run's faults may cost (one per scripted frame fault, two per file on a damaged line,
// the hold of a stall or CTS event and the five time-outs that may follow it).
//
// The same figures size the files: a profile's time budget at the level's pace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soak_plan.h"

namespace tandro::sim::soak {

inline constexpr double kFrameOverhead = 14;  // 02h, code, CRC, block head, terminator
inline constexpr double kReplyBytes = 10;
inline constexpr double kFileOverhead = 90;  // header, close, their replies

bool has_option(const std::vector<std::string>& options, const std::string& o);

// Bytes on the wire per payload byte, for the file's contents and the substitution setting.
double wire_factor(const SoakFile& f, bool no_substitution);
// The block size a file goes with (the block count is 16-bit) and its block count.
uint32_t block_size_for(uint64_t size, uint32_t block_size);
uint32_t block_count(uint64_t size, uint32_t block_size);
double file_wire_bytes(const SoakFile& f, uint32_t block_size, bool no_substitution);

// How many of the byte-level kinds (bit errors, bursts, slips) the kinds hold.
int byte_kinds(uint32_t kinds);
// Their damage per bit together: the level's rate, which they share.
double damage_per_bit(Level level, uint32_t kinds);
// The chance that a block's frame arrives undamaged.
double frame_ok(uint32_t block_size, double per_bit);
uint32_t ack_timeout_ms(uint32_t block_size, int32_t bps);
// The expected time to get one block through, in ms.
double block_cost_ms(uint32_t block_size, double per_bit, double frame_loss, int32_t bps, double wire = 1.05);
// The per-frame rate of the random frame faults at a level.
Ratio frame_rate(Level level);
double as_double(const Ratio& r);

// The ACK window the plan's options set (-W1, -W64, else 8); 0 when ACKs are off (-A).
uint32_t ack_window(const SoakPlan& p);
// How many blocks a sender has sent by the time the reply to the first of them arrives: the
// latency both ways and the reply itself, plus a whole window waiting in its output (the
// output limit, effective speed / 16 bytes, caps it). Blocks counted at the plan's block size
// with no substitution overhead.
double round_trip_blocks(const SoakPlan& p);

struct Timing {
  uint32_t expected_ms = 0;
  uint32_t slack_ms = 0;
  uint32_t data_ms = 0;  // the longer direction's data alone, on a clean line
};

Timing plan_timing(const SoakPlan& p);

// The heal phase: at the plan's bound the line's faults stop (LineConfig::faults_end_at_ms),
// and the run must then end within this much more. It is the whole batch again on a clean
// line with a window of 1 (every block waits a round trip for its reply: back-offs may have
// worn the window down for good), the give-up of an end whose remote went silent (the
// closing wait's receive time-outs, one more than it counts) and of a transmitter (five ACK
// time-outs), and a minute for the handshake, the closing and a host's late hang-up.
uint32_t heal_bound_ms(const SoakPlan& p);

}  // namespace tandro::sim::soak
