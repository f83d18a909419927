// Crash recovery, receiving side: the VERIFY packets ('V') with which a sender in resume
// mode lets us check the copy we already hold, and the decision where the file goes on.
//
// In resume mode a file that already exists here is opened without being cut and answered
// with a resume reply that asks for verification. The sender then sends the CRC-32 of each
// of its blocks, up to 100 a packet; we read the same blocks from our copy and compare.
// Every identical block counts as received (in the reply rules' table and in the exact
// bitmap that decides completeness). The packet that holds the first differing block (or
// a block our copy is too short to have) decides: "Crash recovery at block %u" and a SEEK
// there, the bytes before it booked as skipped. When every block is identical, "Files are
// identical!" and 'K': nothing is sent, and the copy is closed complete (cut to the
// announced size) on the sender's 'C'. VERIFY packets still on the way after the decision
// only mark further identical blocks.
//
// The resume point is never past a block we do not hold, and a copy counts as identical
// only when every one of its blocks was found so: otherwise a VERIFY packet lost on the way
// would leave a hole that no data block fills, and the file would be dropped as incomplete
// at the close. After a damaged VERIFY packet the sender goes over the file again from
// block 1, and a decision that would leave a hole waits for that pass; after a packet lost
// without a trace the file resumes at the lowest block not found identical.
//
// The VERIFY payload is laid out in wire/verify_packet.h.
//
// Damage and nonsense:
// - a packet that fails its CRC shows "Bad VERIFY CRC" and, in resume mode while a file is
//   open, is answered with the resume reply again, which makes a sender that is still
//   verifying start over from block 1 (with no file open, or outside resume mode, no
//   sender is verifying: the frame was another packet whose code letter was hit);
// - a packet whose count is above 100 or does not match its length, whose first block is 0,
//   or whose blocks run past the file's block count is not from a conforming sender and is
//   ignored: nothing past the received CRCs is read, block 0 and blocks past the end are
//   never marked;
// - with no file open it is ignored, except before the first header of the run is accepted,
//   when it asks for a restart (reason 4);
// - the received-block table tells blocks apart only within 500, so a packet is ignored
//   while a gap of 500 blocks or more is open, and the marking stops at that distance.
//
// What a remote may learn: resume mode with -O lets it name any file in the download
// directory and write over it, and verification tells it whether a guessed CRC-32 of a
// block of that file is right (a SEEK for a wrong guess, nothing for a right one). That is
// bounded: only a copy answered with the resume reply that asks for verification is ever
// compared (VERIFY packets for any other file are ignored); blocks shorter than 256 bytes
// are never verified (such a header is answered as for a file we do not have); and after 3
// files of the run whose verification failed before any block matched, verification is off
// for the rest of the run ("Verification off ..." on the screen and in the log). So a
// remote that holds nothing of a file learns no more than whether up to 3 guessed CRC-32s
// of blocks of at least 256 bytes are right. A download directory of its own is still the
// safe way to use -R -O with a remote that is not trusted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "packet/frame_assembler.h"
#include "wire/file_header.h"
#include "wire/verify_packet.h"

namespace tandro {

struct BatchTotals;
class FlowControl;
class Handshake;
class Incoming;
struct Options;
class Screen;
class StatusLines;
class TickClock;

// The span within which the received-block table tells blocks apart.
inline constexpr uint16_t kVerifySpan = 500;

class Recovery {
 public:
  // The parts crash recovery uses.
  struct Parts {
    const Options& options;
    BatchTotals& totals;
    FlowControl& flow;
    TickClock& clock;
    Screen& screen;
    StatusLines& status;
    Handshake& handshake;  // the resume reply asked again
    Incoming& incoming;    // the file being received, and its replies
  };

  explicit Recovery(const Parts& parts) : s_(parts) {}

  // 'V'.
  void handle_verify_packet(const Frame& frame);

 private:
  // The blocks of the packet fit the file being received.
  bool fits_file(const VerifyPacket& packet, const FileHeader& header) const;
  struct Comparison {
    uint32_t mismatch_block = 0;  // the first differing block, when this packet found it
    uint32_t last_identical = 0;  // the last block found identical
  };
  // Reads the packet's blocks from the local copy and compares them, marking the identical
  // ones as received.
  Comparison compare_blocks(const VerifyPacket& packet);
  // Resumes the file at block m, or, past the block count, takes it as identical.
  void decide(uint32_t m);

  Parts s_;
  std::array<uint8_t, kMaxBlockSize> block_{};
  // A damaged VERIFY packet was answered with a request to verify again, and the sender's
  // new pass (which starts at block 1) has not begun.
  bool reverify_asked_ = false;
};

}  // namespace tandro
