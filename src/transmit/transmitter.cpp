#include "transmit/transmitter.h"

#include <algorithm>
#include <utility>

#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/com_port.h"
#include "link/flow_control.h"
#include "link/link_watch.h"
#include "link/tick_clock.h"
#include "packet/receiver.h"
#include "packet/send_path.h"
#include "packet/transmit_events.h"
#include "run/exit_code.h"
#include "run/log_line_writer.h"
#include "run/options.h"
#include "transmit/block_coder.h"
#include "transmit/chat.h"
#include "transmit/outgoing.h"
#include "transmit/verify.h"
#include "wire/extensions.h"
#include "wire/resize.h"

namespace tandro {

int64_t Transmitter::bytes(uint32_t n) const { return s_.outgoing.header.bytes_through(n); }

int32_t Transmitter::four_block_ms() const {
  const uint16_t block_size = s_.outgoing.header.block_size;
  if (block_size == s_.options.block_size) return s_.events.four_block_ms;
  // A file sent with a larger block than the negotiated one takes longer per block.
  const int32_t speed = s_.options.effective_speed > 0 ? s_.options.effective_speed : 1;
  return (static_cast<int32_t>(block_size) * 10000 / speed) * 4;
}

void Transmitter::renew_deadline() {
  // Until the receiving end has decided how a resumed file goes on, it may be reading its
  // copy: the wait is as long as the one for a verification's answer.
  const int32_t ticks = resume_pending ? ms_to_ticks(ack_base_ms + kVerifyExtraMs) : ack_timeout_ticks;
  renewed_at_ = s_.clock.ticks_now();
  ack_deadline = renewed_at_ + static_cast<uint32_t>(ticks);
  // Whatever renewed it may have left something of ours in the driver's output.
  ours_in_output_ = true;
}

void Transmitter::send_file(const std::string& path) {
  if (s_.exit_code.value() != 0) return;
  restart_count = 0;
  keep_timeout_count_ = false;
  for (;;) {
    start_file();
    const int opened = s_.outgoing.open_outgoing_file(path, damage_.block_size(s_.options.block_size));
    // The replies to a wide file carry 32-bit block numbers; to any other, 16-bit ones.
    s_.receiver.set_wide_replies(s_.outgoing.header.wide);
    if (opened != 0) return;
    sent_.new_file(s_.outgoing.header.block_count);
    s_.totals.tx_file_start_tick = s_.clock.ticks_now();
    ack_base_ms = four_block_ms() + kAckTimeoutBaseMs;
    ack_timeout_ticks = ms_to_ticks(ack_base_ms);
    renew_deadline();

    PassResult result;
    do {
      result = run_pass();
    } while (result == PassResult::kContinue);
    if (result == PassResult::kFinish) break;
  }
  finish(path);
}

void Transmitter::start_file() {
  resend_count = 0;
  current_block = 0;
  acked_block = 0;
  last_tx_pending = 0;
  if (!keep_timeout_count_) timeout_count = 0;
  keep_timeout_count_ = false;
  s_.totals.tx_file_bytes = 0;
  tx_resume_offset = 0;
  s_.totals.tx_error_count = 0;
  verify_next = 1;
  verify_mode = false;
  resume_pending = s_.options.resume != 0;
  end_code = 'h';
  remote_holds_copy_ = false;
  answered_ = false;
  serve_seek_ = false;
  round_trip_.new_file();
  highest_sent_ = 0;
  top_sent_ = 0;
  resize_serial_ = 0;
  s_.coder.announce_resize = false;
  probe_wait_ticks_ = 0;
  probes_ = 0;
  last_progress_ = s_.clock.ticks_now();
  s_.coder.clear_area();
  // Whatever is still recorded belongs to an earlier file or an abandoned attempt: this
  // file's header has not gone out yet, so no reply to it can have arrived.
  s_.events.pending_ack = 0;
  s_.events.pending_nak = 0;
  s_.events.pending_seek = 0;
  s_.events.acks_each_count = 0;
  s_.events.naks_each_count = 0;
  s_.events.header_answered = false;
  s_.events.earlier_seek = false;
}

Transmitter::PassResult Transmitter::run_pass() {
  s_.watch.wait_service(kWaitTransmitPass);
  s_.receiver.poll_receive();
  s_.receiver.poll_receive();
  announce_again_if_remote_behind();

  const PassResult signal = take_end_signals();
  if (signal != PassResult::kContinue) return signal;
  take_resume_decision();
  take_ack();
  outstanding = static_cast<int16_t>(current_block - acked_block + 1);
  take_nak();
  resend_deferred();
  take_seek();
  verify_step();
  if (must_wait()) {
    wait_for_output();
  } else {
    send_next_block();
  }

  const uint32_t count = s_.outgoing.header.block_count;
  const TransmitEvents& e = s_.events;
  // Between ends that agreed it, an empty file is done only once its header is answered.
  if (count == 0 && s_.extensions.on(kExtEmptyAnswered) && !e.header_answered) return PassResult::kContinue;
  if (current_block < count || acked_block < count || e.pending_ack != 0 || e.pending_nak != 0) {
    return PassResult::kContinue;
  }
  return PassResult::kFinish;
}

Transmitter::PassResult Transmitter::take_end_signals() {
  TransmitEvents& e = s_.events;
  if (e.skip_requested) {
    e.skip_requested = false;
    s_.status.begin_outgoing_line();
    s_.screen.print("File skipped by remote!\r\n");
    end_code = 'e';
    // While its copy is being verified the remote skips a file only when every block
    // matched; a refusal for any other reason answers the header, before verification.
    remote_holds_copy_ = resume_pending && verify_mode;
    return PassResult::kFinish;
  }
  // A lost carrier is the more telling reason even when it has already raised the exit code
  // (a byte sent into a dead line notices it first), so it is tested before the abort.
  if (s_.exit_code.value() != 0 && !s_.watch.carrier_lost()) {
    s_.status.begin_outgoing_line();
    s_.screen.print("Transfer aborted!\r\n");
    end_code = 'e';
    return PassResult::kFinish;
  }
  if (s_.watch.carrier_lost()) {
    end_code = 'l';
    return PassResult::kFinish;
  }
  if (e.restart_requested) {
    e.restart_requested = false;
    if (++restart_count > kMaxRestarts) {
      s_.status.begin_outgoing_line();
      s_.screen.print("Too many restarts!\r\n");
      end_code = 'e';
      return PassResult::kFinish;
    }
    s_.outgoing.file.close_buffered();
    s_.framing.send_packet(kCodeClose);
    s_.status.begin_outgoing_line();
    s_.screen.print("Restarting current file\r\n");
    return PassResult::kRestart;
  }
  return PassResult::kContinue;
}

void Transmitter::announce_again_if_remote_behind() {
  // A SEEK to an earlier file of ours comes from a remote whose receive time-out fell while
  // it was still on that file: it never took our 'C' nor this file's header (a 'C' that lost
  // its end takes the header after it along). While a resume decision is awaited, its
  // time-out SEEKs and ours would keep the line moving and put the wait off for good: the
  // file is announced again at once, the time-outs counting on as for a lost header.
  const bool behind = std::exchange(s_.events.earlier_seek, false);
  if (behind && resume_pending && !verify_mode) {
    s_.events.restart_requested = true;
    keep_timeout_count_ = true;
  }
}

void Transmitter::take_resume_decision() {
  TransmitEvents& e = s_.events;
  if (e.ready_kind == READY_RESUME_FRESH) {
    e.ready_kind = READY_NONE;
    resume_pending = false;
  } else if (e.ready_kind == READY_RESUME_VERIFY) {
    e.ready_kind = READY_NONE;
    verify_next = 1;
    verify_mode = true;
  }
}

void Transmitter::take_ack() {
  TransmitEvents& r = s_.events;
  if (r.pending_ack == 0) return;
  for (uint8_t i = 0; i < r.acks_each_count; ++i) sent_.acked(r.acks_each[i]);
  r.acks_each_count = 0;
  // A lower ACK answers a block that left before a SEEK ahead (or a higher ACK) and tells
  // nothing new. Going back to it would count the blocks the SEEK skipped as in flight: the
  // window would stay full with nothing on the line, each time-out would take back only one
  // of them, and the fifth would give up on a file the remote already holds. It still
  // counts as a reply from a remote that is there.
  if (r.pending_ack > acked_block) {
    const auto newly_acked = static_cast<uint16_t>(r.pending_ack - acked_block);
    acked_block = r.pending_ack;
    round_trip_.acked(static_cast<uint16_t>(acked_block), s_.clock.ticks_now());
    widen_window(newly_acked);
    fit_window();
    probe_wait_ticks_ = 0;
    probes_ = 0;
    last_progress_ = s_.clock.ticks_now();
  }
  r.pending_ack = 0;
  answered_ = true;
  BatchTotals& t = s_.totals;
  t.tx_file_bytes = bytes(acked_block);
  t.tx_cps = s_.clock.throughput_cps(t.tx_file_start_tick, t.tx_file_bytes - tx_resume_offset);
  if (s_.options.debug_level != 2) {
    s_.status.begin_outgoing_line();
    s_.screen.print("Block %u (%ld bytes/w:%d) %u cps\r", current_block, static_cast<long>(bytes(current_block)),
                    current_block - acked_block, t.tx_cps);
  }
  s_.status.show_file_progress(t.tx_file_bytes, s_.outgoing.header.size, t.tx_cps);
  timeout_count = 0;
  resume_pending = false;
  renew_deadline();
}

void Transmitter::take_nak() {
  TransmitEvents& r = s_.events;
  if (r.pending_nak == 0) return;
  answered_ = true;
  if (selective()) {
    // Every block asked for goes again, lowest first, unless the request crossed its copy.
    std::array<uint32_t, 16> asked{};
    const uint8_t n = r.naks_each_count;
    std::copy_n(r.naks_each.begin(), n, asked.begin());
    r.naks_each_count = 0;
    r.pending_nak = 0;
    std::sort(asked.begin(), asked.begin() + n);
    const uint32_t* end = std::unique(asked.begin(), asked.begin() + n);
    for (const uint32_t* block = asked.begin(); block != end; ++block) {
      if (*block == 0) continue;
      if (stale_request(*block)) {
        sent_.defer(*block);
        continue;
      }
      r.pending_nak = *block;
      resend_asked();
    }
    return;
  }
  r.naks_each_count = 0;
  resend_asked();
}

void Transmitter::resend_asked() {
  TransmitEvents& r = s_.events;
  ++resend_count;
  s_.status.show_outgoing_error("Resending block", r.pending_nak);
  if (resend_count > r.pending_nak) back_off();
  round_trip_.sent(static_cast<uint16_t>(r.pending_nak), s_.clock.ticks_now(), false);
  // A compressed block may be asked for again because the remote lacks the blocks it was
  // compressed against, not because the line hit it: only blocks sent as they are tell.
  if (!sent_.packed(r.pending_nak)) damage_.damaged();
  s_.coder.fec.damaged();
  note_sent(r.pending_nak);
  last_progress_ = s_.clock.ticks_now();
  send_block(r.pending_nak, true);
  r.pending_nak = 0;
  // So that the last block goes out once more after the one sent again.
  if (current_block == s_.outgoing.header.block_count) --current_block;
  timeout_count = 0;
  resume_pending = false;
  renew_deadline();
}

void Transmitter::take_seek() {
  TransmitEvents& r = s_.events;
  if (r.pending_seek == 0) return;
  answered_ = true;
  if (!resume_pending && r.pending_seek <= current_block && selective() && sent_.held(r.pending_seek)) {
    // The remote took a block sent again and holds the run after it up to this one, which
    // tells a sender that goes over stretches again to skip ahead; ours has gone on already.
    r.pending_seek = 0;
    return;
  }
  if (!resume_pending && r.pending_seek <= current_block && stale_request(r.pending_seek)) {
    sent_.defer(r.pending_seek);
    r.pending_seek = 0;
    return;
  }
  if (resume_pending) {
    s_.status.begin_outgoing_line();
    s_.screen.print("Crash recovery at block %u\r\n", r.pending_seek);
  } else {
    s_.status.show_outgoing_error("Seek to block", r.pending_seek);
    if (r.pending_seek < current_block) {
      damage_.damaged();
      s_.coder.fec.damaged();
      back_off();
    }
  }
  const uint32_t seek = r.pending_seek;
  // The remote waits for this block: it goes next, whatever the window (see must_wait).
  serve_seek_ = true;
  current_block = seek - 1;
  // A SEEK to block 1 leaves nothing acknowledged; 65535 would end the file at once.
  acked_block = seek >= 2 ? seek - 2 : 0;
  r.pending_seek = 0;
  if (resume_pending) {
    s_.totals.tx_file_start_tick = s_.clock.ticks_now();
    if (current_block != 0) {
      tx_resume_offset = bytes(current_block);
      add_bytes(s_.totals.tx_skipped_bytes, tx_resume_offset);
    }
  }
  resume_pending = false;
}

void Transmitter::verify_step() {
  if (!resume_pending || !verify_mode || verify_next == 0) return;
  if (s_.verify.send_verify_batch(verify_next)) {
    verify_next = 0;
  } else {
    verify_next = verify_next + 100;
  }
  // No time-out falls while the file is being covered; the answer is awaited from the last
  // VERIFY packet on.
  timeout_count = 0;
  renew_deadline();
}

bool Transmitter::must_wait() {
  const Options& o = s_.options;
  const int32_t pending = s_.port.tx_pending();
  // The block a SEEK asked for is not held back by the window: the SEEK's own rule counts the
  // block before it as outstanding, and with a narrow window the line would stand idle until
  // the ACK time-out for an ACK the remote sent long ago.
  const bool window_full = !o.acks_disabled && outstanding > o.ack_window && !serve_seek_;
  const int32_t limit = o.effective_speed / 16;
  return pending >= limit || static_cast<int64_t>(line_backlog()) >= limit ||
         current_block >= s_.outgoing.header.block_count || window_full || resume_pending;
}

uint32_t Transmitter::line_backlog() {
  const uint64_t handed = s_.framing.bytes_handed();
  const auto added = static_cast<uint32_t>(std::min<uint64_t>(handed - backlog_handed_, 0xFFFFFFFF));
  backlog_handed_ = handed;
  // Toward a remote that agreed nothing the sender paces itself as the plain wire does.
  const int32_t speed = s_.options.effective_speed;
  if (s_.extensions.agreed() == 0 || speed <= 0 || !s_.port.paced_by_speed()) {
    backlog_ = 0;
    backlog_tick_ = 0;
    return 0;
  }
  const uint32_t now = s_.clock.ticks_now();
  if (backlog_tick_ == 0) backlog_tick_ = now;
  // Bytes the line carries in n ticks: n x (bps / 10) / 18.2 = n x bps / 182. The clock only
  // moves on whole ticks, so nothing of a tick's share is lost to rounding between calls.
  const uint64_t carried = static_cast<uint64_t>(now - backlog_tick_) * static_cast<uint64_t>(speed) / 182;
  backlog_tick_ = now;
  const uint64_t left = backlog_ > carried ? backlog_ - carried : 0;
  backlog_ = static_cast<uint32_t>(std::min<uint64_t>(left + added, 0xFFFFFFFF));
  return backlog_;
}

void Transmitter::send_next_block() {
  BatchTotals& t = s_.totals;
  const bool acks_off = s_.options.acks_disabled != 0;
  if (selective() && !serve_seek_) {
    // Going over a stretch again: what the remote acknowledged stays out; the last block
    // always goes, since only its ACK ends the file.
    const uint32_t count = s_.outgoing.header.block_count;
    while (current_block + 1 < count && current_block < highest_sent_ && sent_.held(current_block + 1)) {
      ++current_block;
    }
  }
  if (current_block == top_sent_) resize_if_suited();
  ++current_block;
  if (acks_off) {
    // Without ACKs only what has left the driver counts as sent.
    const int64_t left = bytes(current_block - 1) - s_.port.tx_pending() - tx_resume_offset;
    t.tx_cps = s_.clock.throughput_cps(t.tx_file_start_tick, left);
  }
  t.tx_file_bytes = bytes(current_block);
  s_.status.begin_outgoing_line();
  s_.screen.print("Block %u (%ld bytes/w:%d) %u cps\r", current_block, static_cast<long>(t.tx_file_bytes), outstanding,
                  t.tx_cps);
  if (acks_off) s_.status.show_file_progress(t.tx_file_bytes, s_.outgoing.header.size, t.tx_cps);
  round_trip_.sent(static_cast<uint16_t>(current_block), s_.clock.ticks_now(), current_block > highest_sent_);
  note_sent(current_block);
  highest_sent_ = std::max(highest_sent_, current_block);
  last_progress_ = s_.clock.ticks_now();
  send_block(current_block, false);
  serve_seek_ = false;
  renew_deadline();
}

void Transmitter::wait_for_output() {
  const uint16_t pending = s_.port.tx_pending();
  if (pending != last_tx_pending) {
    // The time-out counts only from the moment the driver's output stopped moving. A count
    // that went up is our own replies queueing behind a held output, not bytes leaving: were
    // it movement, a stuck XOFF would never time out and never be released. Once the output
    // has been empty, all we had sent has left, and what moves after that is only our own
    // replies to the incoming file: were that movement, the receive time-out's SEEK, which
    // comes a little sooner than the ACK time-out on a slow line, would put it off for good
    // when both ends wait for a lost ACK at once. The wait for a resume decision stays as
    // long as the line moves, but only while the remote is heard from: the receive
    // time-out's SEEK to a remote that has fallen silent would put it off for good.
    const bool remote_heard = s_.receiver.last_byte_tick > renewed_at_;
    if (pending < last_tx_pending && (ours_in_output_ || (resume_pending && remote_heard))) renew_deadline();
    last_tx_pending = pending;
    s_.chat.send_chat_if_due();
  } else if (pending == 0) {
    // A link that takes every byte at once (a pty to a line emulator, a socket) never shows
    // the count change while we wait for ACKs; an empty output buffer is room for chat too.
    s_.chat.send_chat_if_due();
  }
  if (pending == 0) ours_in_output_ = false;
  const uint32_t now = s_.clock.ticks_now();
  if (pending == 0 || pending < last_seen_pending_) output_moved_at_ = now;
  last_seen_pending_ = pending;
  const uint32_t stuck_ticks = s_.extensions.agreed() != 0 ? kStuckOutputTicksTandro : kStuckOutputTicks;
  if (pending != 0 && now - output_moved_at_ >= stuck_ticks) {
    // Long before the time-out: a stray XOFF would otherwise hold our blocks and replies
    // back for all of it.
    release_output();
    output_moved_at_ = now;
  }
  if (s_.clock.reached(ack_deadline)) {
    ack_timeout(pending);
  } else {
    probe_if_overdue(pending);
  }
}

void Transmitter::release_output() {
  s_.status.begin_outgoing_line();
  s_.screen.print("Flow control released ");
  s_.watch.show_debug_status(kShowFlowReleased);
  s_.status.end_line();
  s_.flow.release_stuck_output();
}

bool Transmitter::probe_if_overdue(uint16_t pending_output) {
  // At least a second: a receiver may take a moment over its disk before it answers.
  constexpr uint32_t kProbeFloorTicks = 18;
  if (s_.options.acks_disabled || resume_pending || !answered_ || !round_trip_.known()) return false;
  if (pending_output != 0 || current_block == 0 || acked_block >= current_block) return false;
  // Our block may still be on its way out of a pty or an adapter: its ACK is not late yet.
  if (line_backlog() != 0) return false;
  if (probes_ >= kMaxProbes) return false;
  if (probe_wait_ticks_ == 0) probe_wait_ticks_ = round_trip_.limit_ticks(kProbeFloorTicks);
  const uint32_t now = s_.clock.ticks_now();
  if (now - last_progress_ < probe_wait_ticks_) return false;
  last_progress_ = now;
  ++probes_;
  const uint32_t longest = std::min<uint32_t>(4 * round_trip_.limit_ticks(kProbeFloorTicks),
                                              static_cast<uint32_t>(ack_timeout_ticks));
  probe_wait_ticks_ = std::min<uint32_t>(probe_wait_ticks_ * 2, longest);
  round_trip_.sent(static_cast<uint16_t>(current_block), now, false);
  note_sent(current_block);
  send_block(current_block, true);
  return true;
}

void Transmitter::ack_timeout(uint16_t pending_output) {
  renew_deadline();
  const bool awaiting_decision = resume_pending;
  resume_pending = false;
  if (pending_output != 0) release_output();
  ++timeout_count;
  if (timeout_count > 4) {
    s_.status.begin_outgoing_line();
    if (s_.flow.cts_present()) {
      s_.screen.print("Too many timeouts!\r\n");
      s_.exit_code.raise(kExitTimeout);
    } else {
      s_.screen.print("CTS lockup!\r\n");
      s_.options.cts_handshake = 0;
      s_.flow.set_flow_control();
      s_.exit_code.raise(kExitCtsLockup);
    }
    ++s_.totals.tx_error_count;
    return;
  }
  if (s_.outgoing.header.block_count == 0) {
    // An empty file whose header went unanswered (the extension): the same header again,
    // under the same number, so a remote that has it and lost only its answer answers again.
    s_.status.show_outgoing_error("ACK timeout, resend", 0);
    s_.outgoing.send_header();
    return;
  }
  if (current_block == 0) current_block = 1;
  s_.status.show_outgoing_error("ACK timeout, resend", current_block);
  // No reply to this file in a whole time-out (no ACK, NAK or SEEK, or, resuming, no
  // decision): the header may never have arrived, and a receiver without it ignores every
  // block and never decides. Announce the file again; the time-outs go on counting, so a
  // silent remote still ends the transfer. A reply carries the file number of the header it
  // answers, so a remote that sent one holds the header even with nothing acknowledged (a
  // crash-recovery SEEK to block 2 leaves acked_block at 0): announcing the file again would
  // only bring the same answer.
  const bool header_unanswered = awaiting_decision ? !verify_mode : !s_.options.acks_disabled && !answered_;
  if (header_unanswered) {
    s_.events.restart_requested = true;
    keep_timeout_count_ = true;
    return;
  }
  if (resend_count > acked_block) {
    current_block = acked_block;  // everything after the last acknowledged block goes again
  } else {
    --current_block;  // only the last block goes again
  }
  ++resend_count;
}

void Transmitter::back_off() {
  Options& o = s_.options;
  if (window_ceiling_ == 0) window_ceiling_ = o.ack_window;
  clean_blocks_ = 0;
  if (o.ack_window > 1) {
    --o.ack_window;
    s_.screen.show_settings();
  }
}

bool Transmitter::selective() const { return s_.extensions.agreed() != 0 && !s_.options.acks_disabled; }

void Transmitter::resend_deferred() {
  if (!selective() || s_.events.pending_nak != 0) return;
  constexpr uint32_t kFloorTicks = 4;
  const uint32_t block = sent_.due(s_.clock.ticks_now(), round_trip_.limit_ticks(kFloorTicks));
  if (block == 0) return;
  s_.events.pending_nak = block;
  resend_asked();
}

bool Transmitter::stale_request(uint32_t block) const {
  constexpr uint32_t kStaleFloorTicks = 4;
  if (!selective() || !round_trip_.known()) return false;
  return sent_.stale(block, s_.clock.ticks_now(), std::max<uint32_t>(kStaleFloorTicks, round_trip_.mean_ticks() * 3 / 4));
}

uint16_t Transmitter::suited_block_size(uint16_t now) const {
  const uint16_t negotiated = s_.options.block_size;
  const double p = damage_.bit_error_rate();
  if (p <= 0.0) return negotiated;
  // The best of the powers of two up to the negotiated size, and that size itself; it must
  // beat the size in use by kResizeGain, so that an estimate that wavers near the middle of
  // two sizes does not resize to and fro.
  uint16_t best = negotiated;
  for (uint32_t size = kMinPickedBlock; size < negotiated; size *= 2) {
    if (LineDamage::efficiency(static_cast<uint16_t>(size), p) > LineDamage::efficiency(best, p)) {
      best = static_cast<uint16_t>(size);
    }
  }
  return LineDamage::efficiency(best, p) > LineDamage::efficiency(now, p) * kResizeGain ? best : now;
}

void Transmitter::resize_if_suited() {
  if (!s_.extensions.on(kExtResize) || s_.options.acks_disabled || resume_pending || !answered_) return;
  // A wide file keeps its block size (its numbers pass what a resize may renumber).
  if (s_.outgoing.header.wide) return;
  if (s_.coder.announce_resize) {
    // The remote has taken the resize once it acknowledged a block sent after it.
    if (sent_.seen() < resize_serial_) return;
    s_.coder.announce_resize = false;
  }
  FileHeader& h = s_.outgoing.header;
  // Past every block sent in any order: a block sent again on request may lie ahead of the
  // ones sent in sequence, and the remote may hold it in the layout it went in.
  const auto first = static_cast<uint16_t>(top_sent_ + 1);
  // A file too large for the negotiated size keeps the larger one its header gave it.
  if (top_sent_ == 0 || first >= h.block_count || h.block_size > s_.options.block_size) return;
  const uint16_t now = h.segment_of(first).size;
  const uint16_t suited = suited_block_size(now);
  const int64_t offset = h.offset_of(first);
  // Not for a rest that one block of either size holds.
  if (suited == now || suited < kMinResizeBlock || h.size - offset <= std::max(suited, now)) return;
  if (!h.resize(first, suited, offset)) return;
  sent_.grow(h.block_count);
  resize_serial_ = sent_.next_serial();
  s_.coder.announce_resize = true;
  s_.status.begin_outgoing_line();
  s_.screen.print("Block size %u from block %u\r\n", suited, first);
}

void Transmitter::note_sent(uint32_t block) {
  s_.coder.minimal_by_default = damage_.hits() == 0;
  // Only where it is used: every reading of the clock is a decision point in the simulator,
  // and toward the plain wire nothing may change.
  if (selective()) sent_.sent(block, s_.clock.ticks_now());
  top_sent_ = std::max(top_sent_, block);
}

void Transmitter::send_block(uint32_t block, bool again) {
  if (s_.coder.send_data_block(block, again) != 0) {
    s_.events.restart_requested = true;
    return;
  }
  const bool packed = s_.coder.last_packed;
  sent_.set_packed(block, packed);
  // A data frame is its block and about 15 bytes more; escapes are too few to matter here.
  if (!packed) damage_.sent(static_cast<uint32_t>(s_.outgoing.header.block_length(block)) + 15);
}

void Transmitter::widen_window(uint16_t newly_acked) {
  Options& o = s_.options;
  if (o.ack_window >= window_ceiling_) return;
  // One block more for every window's worth of blocks acknowledged since the last error.
  clean_blocks_ = static_cast<uint16_t>(std::min<uint32_t>(clean_blocks_ + newly_acked, 0xFFFF));
  if (o.ack_window < 1 || clean_blocks_ < o.ack_window) return;
  clean_blocks_ = static_cast<uint16_t>(clean_blocks_ - o.ack_window);
  ++o.ack_window;
  s_.screen.show_settings();
}

void Transmitter::fit_window() {
  Options& o = s_.options;
  const int32_t speed = o.effective_speed;
  // Toward a remote that agreed nothing the window stays the one the handshake settled.
  if (o.ack_window_fixed || o.acks_disabled || speed <= 0 || !round_trip_.known() || s_.extensions.agreed() == 0) {
    return;
  }
  // A data frame is its block and about 15 bytes more.
  const int64_t frame = static_cast<int64_t>(s_.outgoing.header.block_size) + 15;
  // The base round trip at the line's rate, then the output limit's worth of queue at each
  // end (ours ahead of the block, the remote's ahead of its ACK), a block for the frame that
  // may be leaving when the limit is reached, and a block of margin.
  const int64_t bytes = static_cast<int64_t>(round_trip_.base_ticks()) * speed / 182 + 2 * (speed / 16);
  const int64_t blocks = (bytes + frame - 1) / frame + 2;
  const auto fitted = static_cast<int16_t>(std::min<int64_t>(blocks, kMaxFittedWindow));
  // The window as it would be with no back-off pending: a narrowed window keeps its deficit.
  const int16_t full = window_ceiling_ != 0 ? window_ceiling_ : o.ack_window;
  if (fitted <= full) return;
  if (window_ceiling_ != 0) window_ceiling_ = fitted;
  o.ack_window = static_cast<int16_t>(o.ack_window + (fitted - full));
  s_.screen.show_settings();
}

void Transmitter::finish(const std::string& path) {
  BatchTotals& t = s_.totals;
  const FileHeader& header = s_.outgoing.header;
  if (s_.options.acks_disabled) {
    t.tx_cps = s_.clock.throughput_cps(t.tx_file_start_tick, header.size - tx_resume_offset);
  }
  s_.status.show_file_progress(t.tx_file_bytes, header.size, t.tx_cps);
  if (end_code == 'h') {
    s_.status.begin_outgoing_line();
    const auto seconds = static_cast<uint16_t>(seconds_from_ticks(s_.clock.ticks_since(t.tx_file_start_tick)));
    s_.screen.print("File %d sent OK, %u cps, %s.\r\n", header.file_number, t.tx_cps, format_duration(seconds).c_str());
    ++s_.totals.files_sent;
  }
  s_.framing.send_packet(kCodeClose);
  s_.outgoing.file.close_buffered();

  const uint16_t rest = header.block_size != 0 ? static_cast<uint16_t>(header.size % header.block_size) : 0;
  const uint16_t last_length = !header.resized.empty() ? header.block_length(header.block_count)
                               : rest != 0 ? rest : header.block_size;
  const uint32_t log_cps = s_.clock.log_cps(t.tx_file_start_tick, t.tx_file_bytes - tx_resume_offset, t.tx_cps);
  s_.log.write_log_line(end_code, t.tx_file_bytes, s_.options.effective_speed, log_cps, resend_count, 0, last_length,
                        path);
  if (remote_holds_copy_) s_.log.note_remote_holds(path);

  add_bytes(t.tx_skipped_bytes, static_cast<int64_t>(header.size) - t.tx_file_bytes);
  add_bytes(t.tx_done_bytes, header.size);
  t.tx_file_bytes = 0;
}

}  // namespace tandro
