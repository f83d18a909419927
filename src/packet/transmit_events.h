// What the remote's packets ask of the sending side, in one record.
//
// The dispatcher fills it as frames arrive (from the outcomes the handlers return); the
// transmitter takes each entry at a fixed point of its pass and clears it. Replies keep
// the highest ACK, the lowest NAK and the lowest SEEK since the transmitter last took each
// one (0: nothing recorded).
#pragma once

#include <cstdint>

namespace tandro {

enum class ReplyKind : uint8_t { kAck, kNak, kSeek };

// What one reply frame ('A', 'N', 'M', 'S') comes to.
struct ReplyOutcome {
  ReplyKind kind = ReplyKind::kAck;
  uint16_t block = 0;
  bool record = false;       // a reply to the current file, for `block`
  bool ask_restart = false;  // a reply to a later file: the remote must restart (reason kind + 1)
};

struct TransmitEvents {
  uint16_t pending_ack = 0;
  uint16_t pending_nak = 0;
  uint16_t pending_seek = 0;
  // 'K': the remote skips the file we send.
  bool skip_requested = false;
  // 'P': the remote asks for the file again; the transmitter also sets it when it must
  // announce the file again itself.
  bool restart_requested = false;

  void record(ReplyKind kind, uint16_t block) {
    switch (kind) {
      case ReplyKind::kAck:
        if (pending_ack == 0 || block > pending_ack) pending_ack = block;
        break;
      case ReplyKind::kNak:
        if (pending_nak == 0 || block < pending_nak) pending_nak = block;
        break;
      case ReplyKind::kSeek:
        if (pending_seek == 0 || block < pending_seek) pending_seek = block;
        break;
    }
  }
};

}  // namespace tandro
