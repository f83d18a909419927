// What the line did to the frames of one direction of a soak run, read from its traces.
//
// The sent trace holds the frames as the sender wrote them; the kept bytes of the arrived
// trace are what the receiving program read. `audit_line` cuts the kept bytes into frames
// the way the packet receiver assembles them (bytes outside a frame dropped until an 02h or
// a lone 1Bh, the frame running to the next 1Bh whatever it holds, repeated leading 02h
// skipped, a frame longer than the longest conforming one dropped) and compares each with
// the frames that were sent:
//
// - a frame that is byte for byte one of the sent frames arrived intact;
// - any other frame is damaged. When it carries bytes after its code letter the receiver
//   checks its 24-bit CRC on it; such a damaged frame whose CRC still agrees with its
//   payload is accepted by the CRC check:
//     - with a payload that was never sent, it is an escape: the chance the short CRC
//       leaves, about one damaged frame in 2^24, and no fault of the code;
//     - with a payload that was sent, but under another code letter, the code letter (which
//       no CRC covers) was hit: only the length checks of the handlers stand between such a
//       frame and its use.
//
// The counts feed the CRC budget of a campaign (expected escapes = checked / 2^24), and a
// corrupted delivery is judged by whether its data direction holds an escape.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/line_record.h"

namespace tandro::sim::soak {

struct AcceptedDamage {
  uint32_t ms;           // when its terminator arrived
  uint8_t code;          // the code letter as it arrived
  uint8_t sent_code;     // for a code-letter hit: the letter it was sent with; else 0
  uint16_t payload_len;  // bytes of payload after unsubstitution
};

// A pause between data frames this long or longer is taken for a back-off (see data_pauses).
inline constexpr uint32_t kBackOffGapMs = 350;

struct LineAudit {
  uint64_t frames_sent = 0;
  uint64_t frames_arrived = 0;
  uint64_t damaged = 0;      // arrived frames that are none of the sent frames
  uint64_t crc_checked = 0;  // of them, those the receiver runs a CRC check on
  std::vector<AcceptedDamage> escapes;
  // Damaged frames the decoder passed although their CRC field is not the one the encoder
  // writes for their payload: a fault of the CRC check itself.
  uint32_t crc_disagreements = 0;
  std::vector<AcceptedDamage> code_hits;
  // Code letters ('A' bit 0 .. 'Z' bit 25) of the sent frames that a fault touched, or that
  // the frame before took with it: one whose terminator a fault changed or dropped runs on
  // to the next 1Bh, the end of the frame after it.
  uint32_t hit_codes = 0;
  // Of them, the codes of frames that vanished whole (02h to 1Bh, leaving no trace).
  uint32_t lost_codes = 0;
  // Codes of frames without payload (the end signals) that arrived more often than they
  // were sent: damage made them out of others, since no CRC covers their code letter.
  uint32_t phantom_codes = 0;
  // For each data frame that vanished whole, or whose code letter alone was turned into that
  // of a control packet the receiver takes as sound, the blocks a receiver may have written with
  // the wrong data: it takes the 'E' and 'F' frames that follow, up to the next 'D', for
  // the blocks after the one it had last. From the lower of the lost block and the block
  // after the data frame sent before it, up to the higher of the last block of that run and
  // the number the receiver gives its last frame, inclusive.
  // A range carries the block size of the header it was sent under (0 before any header):
  // a file announced again may come in blocks of another size.
  struct BlockRange {
    uint16_t first, last;
    uint16_t block_size = 0;
  };
  std::vector<BlockRange> lost_ranges;
  // Virtual times of the first file header sent and the last close ('C') sent, for the
  // throughput of the direction; both 0 when no file went this way.
  uint32_t first_header_ms = 0;
  uint32_t last_close_ms = 0;
  // The longest time between two data frames ('D', 'E', 'F') sent one after the other.
  uint32_t longest_data_gap_ms = 0;
  // When the last data frame was sent, and how many times two data frames sent one after the
  // other lay kBackOffGapMs or more apart: a back-off holds new blocks for a second and more,
  // of which the sender's output (at most about 0.6 s of data) covers part.
  uint32_t last_data_ms = 0;
  uint32_t data_pauses = 0;
  // When a data frame last carried, right after the block below it, a block above every
  // one sent that way before.
  uint32_t last_new_block_ms = 0;
  // Code letters of every frame sent, whole or not.
  uint32_t sent_codes = 0;
  // The VERIFY packets sent: how many; how many began a file's verification again from
  // block 1 (a 'V' for block 1 after another 'V' since the last header); how many a fault
  // touched; the file of the latest verification (the name in the header sent before the
  // last 'V') and the highest first block of its packets since that header; when the first
  // and the last went out.
  uint32_t verify_sent = 0;
  uint32_t verify_restarts = 0;
  uint32_t verify_hits = 0;
  std::string verify_file;
  uint16_t verify_furthest = 0;
  uint32_t first_verify_ms = 0;
  uint32_t last_verify_ms = 0;
  // When the last data frame ('D', 'E', 'F') and the last reply ('A', 'N', 'M', 'S') that
  // arrived intact came in; 0 when none did. An 'E' or 'F' counts only when no damaged data
  // frame arrived between it and the last intact 'D': the receiver cannot place it otherwise.
  uint32_t last_intact_data_ms = 0;
  uint32_t last_intact_reply_ms = 0;
  // When each 'K' (skip this file) was sent, and when the sending program handed it to its
  // driver; each file header ('O') that arrived intact, with the name it carries: a 'K'
  // names no file.
  std::vector<uint32_t> skips_sent_ms;
  std::vector<uint32_t> skips_queued_ms;
  struct HeaderArrival {
    uint32_t ms;
    std::string name;
  };
  std::vector<HeaderArrival> headers_arrived;
  // The block size of the last header sent for each name: the sender picks it per file.
  std::map<std::string, uint16_t> header_block_size;
};

// `faults` is the run's fault log; only the records of `dir` (the direction of `trace`)
// are read.
LineAudit audit_line(const LineTrace& trace, const FaultLog& faults, Dir dir);

inline bool has_code(uint32_t codes, char code) {
  return code >= 'A' && code <= 'Z' && (codes & (1u << (code - 'A'))) != 0;
}
inline bool hit(const LineAudit& audit, char code) { return has_code(audit.hit_codes, code); }

// Every frame of one side of the trace (as sent, or as the receiver assembled it), one a
// line: time, code, payload length, whether its CRC agrees, and for 'D', 'A', 'N' and 'S'
// the file and block numbers they carry. For looking into a finding.
std::string dump_frames(const LineTrace& trace, bool arrived);

// One line naming an accepted damaged frame, for reports.
std::string describe(const AcceptedDamage& d);

}  // namespace tandro::sim::soak
