// What a simulated line records: the bytes of each direction as sent and as they arrived,
// every fault it made, and its counters.
//
// The sent trace holds every byte that left the sender's driver buffer for the wire, in
// order, before any fault; the arrived trace every byte that came off the wire at the
// receiving driver, after the faults, with what became of it. Together with the fault log
// (whose offsets count bytes of the sent trace) they are enough to replay a run and for
// tests to find frames. `find_frames` cuts a byte stream into frames the way the protocol
// writes them: an 02h, a code letter, anything, a closing 1Bh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/line_config.h"

namespace tandro::sim {

// The direction a record belongs to; `both` for line-wide events.
enum class Dir : uint8_t { a_to_b, b_to_a, both };

constexpr Dir dir_from(End sender) { return sender == End::a ? Dir::a_to_b : Dir::b_to_a; }
const char* dir_name(Dir d);

struct FaultRecord {
  uint32_t ms;
  Dir dir;
  FaultKind kind;
  uint64_t offset;  // in the sent trace of the direction (line-wide events: of A to B)
  uint8_t detail;   // bits flipped, the byte concerned, or 0
  friend bool operator==(const FaultRecord&, const FaultRecord&) = default;
};

using FaultLog = std::vector<FaultRecord>;

// Counts how many records of `kind` the log holds.
size_t count_faults(const FaultLog& log, FaultKind kind);
std::string describe(const FaultRecord& record);

// What became of a byte at the receiving driver.
enum class Fate : uint8_t {
  kept,     // into the input buffer
  flow,     // an XON or XOFF the driver obeyed and removed from the stream
  overrun,  // the input buffer was full
  lost,     // the receiving end had hung up
};

struct TraceByte {
  uint32_t ms;
  uint8_t byte;
  Fate fate;
  // In the sent trace: when the sender's program handed the byte to its driver (ms is when
  // it left the driver for the wire). XON and XOFF the driver sends itself: when they left.
  uint32_t queued_ms = 0;
  friend bool operator==(const TraceByte&, const TraceByte&) = default;
};

struct LineTrace {
  std::vector<TraceByte> sent;
  std::vector<TraceByte> arrived;
  // What was still in the sender's driver output when the run ended: put by the program,
  // never on the wire (held by flow control, say), in the order it would have gone.
  std::string unsent;

  // The sent bytes as one string.
  std::string sent_bytes() const;
  // The arrived bytes that entered the input buffer, as one string.
  std::string kept_bytes() const;
};

struct DirectionCounters {
  uint64_t put = 0;            // bytes the sender's driver accepted
  uint64_t put_refused = 0;    // offers refused because its buffer was full
  uint64_t on_wire = 0;        // bytes that left the sender's buffer for the wire
  uint64_t into_void = 0;      // bytes drained without a carrier or after a hang-up
  uint64_t purged_tx = 0;      // bytes discarded by the sender's purge
  uint64_t arrived = 0;        // bytes that came off the wire at the receiver
  uint64_t kept = 0;           // of them, into the receiver's input buffer
  uint64_t flow = 0;           // of them, XON/XOFF obeyed and removed
  uint64_t overrun = 0;        // of them, lost to a full input buffer
  uint64_t lost = 0;           // of them, lost because the receiver had hung up
  uint64_t purged_rx = 0;      // bytes discarded by the receiver's purge
  uint64_t xoff_sent = 0;      // XOFF bytes the receiver's driver sent back to hold this way
  uint64_t xon_sent = 0;
  uint64_t frames = 0;         // frames the sender started
  uint64_t damaged_frames = 0; // of them, touched by any fault
  uint64_t faults = 0;         // fault records of this direction
};

struct Frame {
  size_t offset;     // of the 02h
  size_t length;     // up to and including the closing 1Bh, when there is one
  uint8_t code;      // the byte after the 02h (0 when there is none)
  bool terminated;   // ended by 1Bh (not by the next 02h or the end of the data)
};

std::vector<Frame> find_frames(std::string_view bytes);

// The code letters of the frames in bytes, in order ("QRAZ").
std::string frame_codes(std::string_view bytes);

}  // namespace tandro::sim
