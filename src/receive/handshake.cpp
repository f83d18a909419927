/*
 * Exchanges ready packets with the remote until it has confirmed ours, and settles the options
 * both ends will run with. wait_for_remote drives this: it repeats hellos while polling the
 * receiver, and handle_ready_packet stores each sound packet in `remote`, from which
 * remote_has_replied reads the answer. The outcome it returns reaches the wait loop through
 * events.ready_kind, which the loop clears once handled. Merging writes straight into the shared
 * options, so later ready packets already carry the merged values.
 */
#include "receive/handshake.h"

#include <algorithm>
#include <climits>

#include <cstring>

#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/com_port.h"
#include "link/flow_control.h"
#include "link/link_watch.h"
#include "link/tick_clock.h"
#include "packet/receiver.h"
#include "packet/send_path.h"
#include "platform/environment.h"
#include "receive/completion.h"
#include "receive/incoming.h"
#include "run/exit_code.h"
#include "run/options.h"
#include "run/run_context.h"

namespace tandro {

void Handshake::settle_offer() {
  s_.extensions.set_offer(s_.options.offer_extensions ? kExtSupported : 0);
}

void Handshake::send_ready(ReadyKind type) {
  const Options& o = s_.options;
  settle_offer();
  ReadyPacket p;
  std::memcpy(p.version.data(), kReadyVersion, sizeof kReadyVersion);
  p.file_count = s_.totals.tx_file_count;
  const int64_t total = s_.totals.tx_batch_bytes;
  p.batch_bytes = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  // The 32-bit field is capped, so a batch of 3000000000 bytes goes out as 2147483647 there, with
  // the true total in the wide field if kExtSizes is offered.
  if (total > INT32_MAX && (s_.extensions.offered() & kExtSizes) != 0) p.wide_batch_bytes = total;
  p.ack_window = static_cast<uint16_t>(o.ack_window);
  p.block_size = o.block_size;
  p.capabilities = s_.extensions.offered();
  if (o.take_priority) p.flags1 |= kReadyPriority;
  if (o.acks_disabled) p.flags1 |= kReadyAcksOff;
  if (o.xon_xoff) p.flags1 |= kReadyXonXoff;
  if (o.resume) p.flags1 |= kReadyResume;
  if (o.minimal_blocks) p.flags1 |= kReadyMinimalBlocks;
  // Resume answers carry the reply bit too, so they also count as a reply in the remote's
  // remote_has_replied.
  if (type != READY_HELLO) p.flags1 |= kReadyIsReply;
  if (type == READY_RESUME_VERIFY) p.flags1 |= kReadyResumeReply | kReadyResumeVerify;
  if (type == READY_RESUME_FRESH) p.flags1 |= kReadyResumeReply;
  if (!o.np_mode) p.flags2 |= kReadyNoPause;

  if (type == READY_HELLO) s_.framing.send_string("\rTD*");
  const auto bytes = p.encode();
  s_.framing.send_packet(s_.totals.tx_file_count != 0 ? kCodeReadyFiles : kCodeReadyNoFiles, bytes.data(),
                         static_cast<uint16_t>(bytes.size()));
  s_.framing.send_byte('\r');
}

ReadyOutcome Handshake::handle_ready_packet(const Frame& frame) {
  const uint8_t code = frame.code;
  ReadyOutcome outcome;
  // A payload of any other length is a damaged packet of some other code.
  if (!frame.good()) {
    s_.status.begin_incoming_line();
    s_.screen.print("Bad ready packet CRC\r\n");
    // A fresh hello prompts the remote to send again; `remote` still holds the last sound packet.
    send_ready(READY_HELLO);
    return outcome;
  }
  remote = ReadyPacket::decode(frame.payload.data());

  // A resume answer ends here, before the merge: it replaces `remote` but leaves options,
  // extensions and batch totals as they were.
  if (remote.flags1 & kReadyResumeReply) {
    outcome.kind = (remote.flags1 & kReadyResumeVerify) ? READY_RESUME_VERIFY : READY_RESUME_FRESH;
    return outcome;
  }
  settle_offer();
  s_.extensions.take_remote(remote.capabilities);

  merge_settings(remote, code);
  // An end sets kReadyNoPause only while its np_mode is off, so a packet without the flag turns
  // np_mode on here; nothing in the handshake turns it off again.
  if (!(remote.flags2 & kReadyNoPause)) s_.options.np_mode = 1;
  s_.totals.rx_file_count = remote.file_count;
  const bool wide_total = (remote.capabilities & kExtSizes) != 0 && remote.wide_batch_bytes > INT32_MAX;
  s_.totals.rx_batch_bytes = wide_total ? remote.wide_batch_bytes : remote.batch_bytes;

  // The version after the first blank or control character, at most 8 characters.
  remote_version.clear();
  size_t i = 0;
  while (i < remote.version.size() && remote.version[i] > 0x20) ++i;
  // If no separator was found, i is already past the array and the version stays empty.
  for (++i; i < remote.version.size() && remote.version[i] != 0 && remote_version.size() < 8; ++i) {
    remote_version.push_back(static_cast<char>(remote.version[i]));
  }

  const int32_t speed = s_.options.effective_speed > 0 ? s_.options.effective_speed : 1;
  // Ten bits a byte and 1000 ms a second give the 10000: 1024-byte blocks at 9600 take 1066 ms
  // each, 4264 for four. The division comes first, so the fraction is lost before the
  // multiplication.
  outcome.four_block_ms = (static_cast<int32_t>(s_.options.block_size) * 10000 / speed) * 4;
  outcome.kind = (remote.flags1 & kReadyIsReply) ? READY_REPLY : READY_HELLO;
  s_.flow.set_flow_control();
  return outcome;
}

// A remote with priority dictates: its flags switch our settings off as well as on. Without
// priority on either side, flags can only switch a setting on, so one end asking is enough, and
// block size and window are taken only from a remote that has no files to send. If only we have
// priority, nothing is taken.
void Handshake::merge_settings(const ReadyPacket& p, uint8_t code) {
  Options& o = s_.options;
  // A block size no conforming end sends is ignored rather than divided by or overrun.
  const bool size_ok = p.block_size >= 2 && p.block_size <= kMaxBlockSize;
  auto take_size_and_window = [&] {
    if (size_ok) o.block_size = p.block_size;
    // The mask keeps the signed window from turning negative: 0x8005 becomes 5.
    o.ack_window = static_cast<int16_t>(p.ack_window & 0x7FFF);
  };
  if (p.flags1 & kReadyPriority) {
    take_size_and_window();
    o.ack_window_fixed = 1;
    o.acks_disabled = (p.flags1 & kReadyAcksOff) ? 1 : 0;
    o.xon_xoff = (p.flags1 & kReadyXonXoff) ? 1 : 0;
    o.resume = (p.flags1 & kReadyResume) ? 1 : 0;
    o.minimal_blocks = (p.flags1 & kReadyMinimalBlocks) ? 1 : 0;
  } else if (!o.take_priority) {
    if (p.flags1 & kReadyAcksOff) o.acks_disabled = 1;
    if (p.flags1 & kReadyXonXoff) o.xon_xoff = 1;
    if (p.flags1 & kReadyResume) o.resume = 1;
    if (code == kCodeReadyNoFiles) take_size_and_window();
  }
}

void Handshake::wait_for_remote() {
  TickClock& clock = s_.clock;
  // Fixed once for the whole wait; hellos and replies move next_hello but never this.
  const uint32_t deadline = clock.ticks_now() + kGiveUpTicks;
  uint32_t next_hello = clock.ticks_now() + kHelloIntervalTicks;
  send_ready(READY_HELLO);
  for (;;) {
    if (s_.watch.carrier_lost()) break;
    if (clock.reached(next_hello)) {
      s_.screen.clear_to_eol();
      send_ready(READY_HELLO);
      s_.port.wait_tx_drained();
      next_hello = clock.ticks_now() + kHelloIntervalTicks;
      s_.status.begin_incoming_line();
      s_.screen.print("Waiting for remote.\r\n");
    }
    if (clock.reached(deadline)) {
      s_.status.begin_incoming_line();
      s_.screen.print("Remote not responding!\r\n");
      // The loop is not left here; after one more service and poll, the exit code test below ends
      // it.
      s_.exit_code.raise(kExitTimeout);
    }
    s_.watch.wait_service(kWaitForRemote);
    s_.receiver.poll_receive();
    if (s_.events.ready_kind != READY_NONE) {
      const bool replied = remote_has_replied();
      if (!replied) {
        send_ready(READY_REPLY);
        next_hello = clock.ticks_now() + kHelloIntervalTicks;
      }
      s_.events.ready_kind = READY_NONE;
      if (replied) break;
    }
    if (s_.events.skip_requested || s_.completion.remote_batch_done || s_.exit_code.value() != 0 ||
        s_.incoming.file_open()) {
      break;
    }
  }
  s_.screen.show_settings();
  // The remote's reply shows it has heard us, not that it has had a reply from us. This last one
  // lets it leave its own wait.
  if (remote_has_replied()) send_ready(READY_REPLY);
  // Done after the wait because rx_file_count comes from the remote's packet. Files going both
  // ways halve the budget; with none at all it stays unchanged.
  if (s_.totals.tx_file_count != 0 || s_.totals.rx_file_count != 0) {
    uint16_t budget = static_cast<uint16_t>(s_.environment.free_memory() - 1000);
    if (s_.totals.tx_file_count != 0 && s_.totals.rx_file_count != 0) budget = static_cast<uint16_t>(budget / 2);
    s_.run_context.buffer_budget = budget;
  }
}

}  // namespace tandro
