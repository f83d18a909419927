#include "receive/recovery.h"

#include "wire/crc32.h"
#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/flow_control.h"
#include "link/tick_clock.h"
#include "receive/handshake.h"
#include "receive/incoming.h"
#include "run/options.h"

namespace tandro {
namespace {

// a - b as the numbers of the file have it: in 16 bits for a plain file, in 32 for a wide one.
uint32_t distance(uint32_t a, uint32_t b, const FileHeader& h) {
  return h.wide ? a - b : static_cast<uint16_t>(a - b);
}

}  // namespace

bool Recovery::fits_file(const VerifyPacket& packet, const FileHeader& header) const {
  // In 64 bits, so that a range wrapping past the last number does not come back in bounds.
  return packet.first >= 1 && uint64_t{packet.first} + packet.count - 1 <= uint64_t{header.block_count};
}

void Recovery::handle_verify_packet(const Frame& frame) {
  if (!frame.crc_good()) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad VERIFY CRC\r\n");
    // Only a sender in resume mode with a file announced can be verifying. Anywhere else
    // this was some other packet whose code letter was hit (an 'F' is one bit from 'V'), and
    // a resume reply would only wait for the sender's next file as a stale decision.
    if (s_.options.resume && s_.incoming.file_open() && s_.incoming.state.verify_offered) {
      s_.handshake.send_ready(READY_RESUME_VERIFY);
      reverify_asked_ = true;
    }
    return;
  }
  // A payload that passed its CRC but does not have the shape of a VERIFY is no sender's
  // VERIFY (most likely another packet whose code letter was hit): nothing to act on.
  if (!frame.good()) return;
  const std::optional<VerifyPacket> packet =
      VerifyPacket::decode(frame.payload.data(), static_cast<uint16_t>(frame.payload.size()),
                           s_.incoming.file_open() && s_.incoming.state.header.wide);
  if (!packet) return;

  IncomingFile& f = s_.incoming.state;
  if (!f.active) {
    if (!f.header_accepted) s_.incoming.request_restart(4);
    return;
  }
  // Only a copy we offered to verify is compared: any other (a new file, a copy treated as
  // none, a file stored whole or failed) has nothing to tell the remote.
  if (!f.verify_offered || !f.file.is_open() || f.write_failed) return;
  if (!fits_file(*packet, f.header)) return;
  // Every verification, and every one asked for again, starts at block 1.
  if (packet->first == 1) reverify_asked_ = false;
  if (f.first_missing != 0 && distance(f.last_block, f.first_missing, f.header) >= kVerifySpan) return;

  s_.flow.begin_disk_io(kDiskVerifyBegin);
  s_.status.begin_incoming_line();
  s_.screen.print("Verify blocks %u", packet->first);
  if (packet->count > 1) s_.screen.print(" to %u", static_cast<unsigned>(packet->first + packet->count - 1));
  const Comparison c = compare_blocks(*packet);
  s_.screen.print("\r");
  if (s_.options.debug_level > 1) s_.status.end_line();
  s_.flow.end_disk_io(kDiskVerifyEnd);

  uint32_t m = c.mismatch_block;
  const uint32_t count = f.header.block_count;
  if (!f.verify_mismatch_seen && c.last_identical == count) m = f.header.wide ? count + 1 : static_cast<uint16_t>(count + 1);
  if (m == 0) return;  // more VERIFY packets are to come

  // Never resume past a block we do not hold: the file could then never be complete. Such
  // a block belongs to a VERIFY packet that was lost or damaged. After a damaged one the
  // sender goes over the file again, and the decision waits for that; otherwise the file
  // resumes at the lowest block not held.
  const uint32_t hole = f.blocks.lowest_missing(f.header.wide ? m - 1 : static_cast<uint16_t>(m - 1));
  if (hole != 0 && reverify_asked_) {
    f.verify_mismatch_seen = false;
    return;
  }
  decide(hole != 0 ? hole : m);
}

Recovery::Comparison Recovery::compare_blocks(const VerifyPacket& packet) {
  IncomingFile& f = s_.incoming.state;
  const uint16_t block_size = f.header.block_size;
  Comparison c;
  f.file.seek_record(packet.first - 1);
  for (uint16_t i = 0; i < packet.count; ++i) {
    const uint32_t b = f.header.wide ? packet.first + i : static_cast<uint16_t>(packet.first + i);
    if (i % 8 == 7) s_.screen.put(".");
    if (f.verify_mismatch_seen && f.first_missing != 0 &&
        (distance(b, f.first_missing, f.header) >= kVerifySpan ||
         distance(b, f.last_block, f.header) >= kVerifySpan)) {
      break;
    }
    const bool read = f.file.read_record(block_.data()).ok();
    if (read && crc32_block(block_.data(), block_size) == packet.crcs[i]) {
      s_.incoming.mark_received(b);
      f.verify_matched = true;
      c.last_identical = b;
      if (distance(f.highest_block + 1, 0, f.header) == b) f.highest_block = b;
    } else if (!f.verify_mismatch_seen) {
      // A block our copy is too short to hold differs as well.
      f.verify_mismatch_seen = true;
      c.mismatch_block = b;
    }
  }
  return c;
}

void Recovery::decide(uint32_t m) {
  IncomingFile& f = s_.incoming.state;
  const FileHeader& h = f.header;
  reverify_asked_ = false;
  f.last_block = f.highest_block = distance(m, 1, h);
  if (f.highest_seen < f.last_block) f.highest_seen = f.last_block;
  // The blocks found identical may fill the gap a damaged packet opened before the
  // decision (a reply whose code letter was hit into a data packet's): the first missing
  // block is taken again from the table, or an identical file could never be complete.
  f.first_missing = f.blocks.lowest_missing(f.highest_seen);
  if (m <= h.block_count) {
    s_.status.begin_incoming_line();
    s_.screen.print("\rCrash recovery at block %u\r\n", m);
    s_.incoming.send_seek(m);
    // The SEEK that resumes the file is no error of the transfer.
    --f.reply_errors;
    f.file_skipped_bytes = h.bytes_through(distance(m, 1, h));
    add_bytes(s_.totals.rx_skipped_bytes, f.file_skipped_bytes);
    // A remote guessing at a file it does not hold fails before any block matches.
    if (!f.verify_matched) s_.incoming.note_failed_verification();
  } else {
    s_.status.begin_incoming_line();
    s_.screen.print("\rFiles are identical!\r\n");
    s_.incoming.refuse_incoming_file(1);
  }
  s_.totals.rx_file_start_tick = s_.clock.ticks_now();
}

}  // namespace tandro
