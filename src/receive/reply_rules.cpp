// The replies to data blocks: which of ACK, NAK and SEEK goes out after a good block.
//
// L is the block just taken, F the first missing block (0 while nothing is missing), H the
// highest block taken in sequence, N the block count. F always names the lowest block not
// held among the blocks seen or presumed, so it closes only when nothing below the highest
// block seen is missing.
#include "receive/incoming.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "packet/send_path.h"
#include "run/options.h"
#include "wire/reply.h"

namespace tandro {
namespace {

// The block after n: in 16 bits for a plain file (65535 is followed by 0, as the plain
// wire's numbers have always been), in 32 for a wide one.
uint32_t next_of(uint32_t n, const FileHeader& h) { return h.wide ? n + 1 : static_cast<uint16_t>(n + 1); }

}  // namespace

void Incoming::mark_received(uint32_t n) { state.blocks.mark(n); }

void Incoming::choose_replies() {
  IncomingFile& f = state;
  const uint32_t L = f.last_block;
  const uint32_t N = f.header.block_count;

  // A: the block the gap waited for.
  if (f.first_missing != 0 && L == f.first_missing) {
    f.first_missing = f.blocks.lowest_missing(f.highest_seen);
    send_ack(L);
    return;
  }

  // B: recovering from a gap.
  if (f.first_missing != 0) {
    const uint32_t F = f.first_missing;
    const int64_t d = static_cast<int64_t>(L) - static_cast<int64_t>(F);
    if (L >= N) {
      if (f.last_seek == F) {
        f.last_seek = 0;
      } else {
        send_seek(F);
      }
    } else if (d == 10 || d == 20 || d == 30 || d == 40 || d == 50) {
      f.last_nak = 0;
      send_nak(F);
    } else if (d >= 60) {
      if (f.last_seek == F) {
        f.last_seek = 0;
      } else if (next_of(f.prev_last_block, f.header) < F) {
        send_seek(F);
      }
    }
  }

  // C: where L stands against H.
  const uint32_t next = next_of(f.highest_block, f.header);
  if (L == next) {
    f.highest_block = L;
    if (f.first_missing != 0 && L == N) {
      send_seek(f.first_missing);
      return;
    }
    if (s_.options.acks_disabled && L < N) return;
    send_ack(L);
  } else if (L > next) {
    if (f.first_missing != 0) {
      send_ack(L);
    } else {
      // The blocks between H and L were lost; the lowest of them is the one to ask for.
      f.first_missing = f.blocks.lowest_missing(f.highest_seen);
      if (f.first_missing == 0 || f.last_nak == f.first_missing) {
        send_ack(L);
      } else {
        send_nak(f.first_missing);
        s_.status.begin_incoming_line();
        s_.screen.print("Out of sequence %u (%u)\r", block_number, f.first_missing);
        if (s_.options.debug_level > 1) s_.status.end_line();
      }
    }
    f.highest_block = L;
  } else {
    // An earlier block sent again: when a run of blocks after it is already held, the
    // sender may skip ahead over them.
    uint32_t n = L;
    const uint32_t top = f.header.wide ? 0xFFFFFFFFu : 0xFFFFu;
    while (n < top && is_received(n + 1)) ++n;
    const uint32_t run_end = n;
    if (run_end - L > 4 && run_end != f.last_seek && next_of(f.prev_last_block, f.header) < run_end) {
      send_seek(run_end);
      return;
    }
    if (run_end == f.last_seek) f.last_seek = 0;
    send_ack(L);
  }
}

void Incoming::receive_timeout() {
  // A file whose storage failed was turned down with its 'K': asking for its blocks again
  // would only draw blocks that are neither stored nor answered, without end when the 'K'
  // was lost and the sender goes on resending them.
  if (state.write_failed) return;
  const uint32_t last = state.last_block;
  const uint32_t missing = state.first_missing;
  if (missing != 0) {
    // A gap is open: an ACK past it would tell the sender that the missing blocks are here,
    // and it would never send them again. Confirm what lies below the gap and ask for it.
    if (missing > 1) send_ack(missing - 1);
    send_seek(missing);
  } else {
    if (last != 0) send_ack(last);
    send_seek(next_of(last, state.header));
  }
  s_.status.show_incoming_error("Receive timeout");
}

void Incoming::send_reply(uint8_t code, uint32_t block) {
  uint8_t payload[kWideReplySize];
  const size_t length = Reply{state.header.file_number, block}.encode(payload, state.header.wide);
  s_.framing.send_packet(code, payload, static_cast<uint16_t>(length));
}

void Incoming::send_ack(uint32_t block) {
  IncomingFile& f = state;
  if (block > f.header.block_count) block = f.header.block_count;
  // The last block is not confirmed while a gap remains; a repeat within one packet's
  // handling is left out.
  if ((f.first_missing != 0 && block == f.header.block_count) || block == f.last_ack) return;
  // The ACK of the last block completes the file at the sender: never before it is stored.
  if (block == f.header.block_count && !store_whole_file()) return;
  f.last_ack = block;
  send_reply(kCodeAck, block);
}

void Incoming::send_nak(uint32_t block) {
  IncomingFile& f = state;
  if (block > f.header.block_count) block = f.header.block_count;
  f.last_nak = block;
  send_reply(kCodeNak, block);
  ++f.reply_errors;
}

void Incoming::send_seek(uint32_t block) {
  IncomingFile& f = state;
  if (block > f.header.block_count) block = f.header.block_count;
  f.last_seek = block;
  send_reply(kCodeSeek, block);
  ++f.reply_errors;
}

}  // namespace tandro
