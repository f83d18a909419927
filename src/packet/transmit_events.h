// What the remote's packets ask of the sending side, in one record.
//
// The dispatcher fills it as frames arrive (from the outcomes the handlers return); the
// transmitter takes each entry at a fixed point of its pass and clears it. Replies keep
// the highest ACK, the lowest NAK and the lowest SEEK since the transmitter last took each
// one (0: nothing recorded). The last ready packet not yet acted on is kept by its kind: a
// hello or a reply is answered by the waits of the start and the end of the run, a resume
// decision is taken by the transmitter, and a plain hello or reply never overwrites a
// decision not yet taken (the sender waits for it without a time-out).
#pragma once

#include <array>
#include <cstdint>

namespace tandro {

// What the last ready packet not yet acted on was.
enum ReadyKind : uint8_t {
  READY_NONE = 0,
  READY_HELLO = 1,
  READY_REPLY = 2,
  READY_RESUME_VERIFY = 3,
  READY_RESUME_FRESH = 4,
};

// What one ready packet ('Q', 'R') comes to.
struct ReadyOutcome {
  ReadyKind kind = READY_NONE;  // READY_NONE for a damaged one
  // For a hello or a reply: the time of four blocks at the block size now in force.
  int32_t four_block_ms = 0;
};

enum class ReplyKind : uint8_t { kAck, kNak, kSeek };

// What one reply frame ('A', 'N', 'M', 'S') comes to.
struct ReplyOutcome {
  ReplyKind kind = ReplyKind::kAck;
  uint32_t block = 0;
  bool record = false;       // a reply to the current file, for `block`
  bool ask_restart = false;  // a reply to a later file: the remote must restart (reason kind + 1)
  bool header_answered = false;  // an ACK of block 0: the remote holds the header of an empty file
  bool earlier_seek = false;     // a SEEK to an earlier file: the remote is still on that file
};

struct TransmitEvents {
  uint32_t pending_ack = 0;
  uint32_t pending_nak = 0;
  uint32_t pending_seek = 0;
  // Every ACK since the transmitter last took one, in the order they came (as many as fit;
  // pending_ack has the highest of them all the same).
  std::array<uint32_t, 16> acks_each{};
  uint8_t acks_each_count = 0;
  // The same for NAKs (pending_nak has the lowest).
  std::array<uint32_t, 16> naks_each{};
  uint8_t naks_each_count = 0;
  // 'K': the remote skips the file we send.
  bool skip_requested = false;
  // 'P': the remote asks for the file again; the transmitter also sets it when it must
  // announce the file again itself.
  bool restart_requested = false;
  // The remote answered the header of the empty file we send (an extension, wire/extensions.h).
  bool header_answered = false;
  // The remote sent a SEEK to one of our earlier files: it is still on that file.
  bool earlier_seek = false;
  ReadyKind ready_kind = READY_NONE;
  // The time of four blocks at the negotiated block size, from the last hello or reply.
  int32_t four_block_ms = 0;

  static bool is_resume_decision(ReadyKind kind) {
    return kind == READY_RESUME_VERIFY || kind == READY_RESUME_FRESH;
  }

  void record_ready(const ReadyOutcome& r) {
    if (r.kind == READY_NONE) return;
    if (is_resume_decision(r.kind)) {
      ready_kind = r.kind;
      return;
    }
    four_block_ms = r.four_block_ms;
    if (!is_resume_decision(ready_kind)) ready_kind = r.kind;
  }

  void record(ReplyKind kind, uint32_t block) {
    switch (kind) {
      case ReplyKind::kAck:
        if (pending_ack == 0 || block > pending_ack) pending_ack = block;
        if (acks_each_count < acks_each.size()) acks_each[acks_each_count++] = block;
        break;
      case ReplyKind::kNak:
        if (pending_nak == 0 || block < pending_nak) pending_nak = block;
        if (naks_each_count < naks_each.size()) naks_each[naks_each_count++] = block;
        break;
      case ReplyKind::kSeek:
        if (pending_seek == 0 || block < pending_seek) pending_seek = block;
        break;
    }
  }
};

}  // namespace tandro
