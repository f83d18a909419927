// The handlers of the receiving end's replies to our data blocks: ACK ('A'), NAK ('N' and
// its long form 'M') and SEEK ('S').
//
// A handler only says what arrived; the dispatcher records it in TransmitEvents for the
// transmitter to act on at fixed points of its pass. A reply counts only when it carries the
// current outgoing file number; one for a later file asks the remote to restart, one for an
// earlier file (a late reply) is dropped.
//
// A payload that passed its CRC check but has the wrong length ('A', 'N', 'S' exactly 3;
// 'M' 3 to 41) is a damaged frame of some other code, since the code letter lies outside the
// CRC: it is reported exactly like a CRC failure. Block numbers 0 and above the current
// file's block count are ignored, because 0 means "nothing recorded" and a larger one would
// move the transmitter past the end of the file.
#pragma once

#include <cstdint>

#include "packet/frame_assembler.h"
#include "packet/transmit_events.h"

namespace tandro {

class Outgoing;
class Screen;
class StatusLines;

class Replies {
 public:
  // The parts the reply handlers use.
  struct Parts {
    const Outgoing& outgoing;  // the current header: its file number and block count
    Screen& screen;
    StatusLines& status;
  };

  explicit Replies(const Parts& parts) : s_(parts) {}

  ReplyOutcome handle_ack(const Frame& frame);
  // 'N' and 'M'.
  ReplyOutcome handle_nak(const Frame& frame);
  ReplyOutcome handle_seek(const Frame& frame);

 private:
  ReplyOutcome handle_reply(ReplyKind kind, const Frame& frame);

  Parts s_;
};

}  // namespace tandro
