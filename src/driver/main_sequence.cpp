#include "driver/main_sequence.h"

#include "session.h"

namespace tandro {

void MainSequence::record_program_path(const std::vector<std::string>& words) {
  s_.run_context.program_path = s_.platform.environment.program_path();
  if (s_.run_context.program_path.empty() && !words.empty()) s_.run_context.program_path = words[0];
  if (s_.run_context.program_path.empty()) s_.run_context.program_path = "tandro";
}

void MainSequence::pause_ms(uint32_t ms) {
  const uint32_t deadline = s_.clock.ticks_now() + static_cast<uint32_t>(ms_to_ticks(static_cast<int32_t>(ms)));
  while (!s_.clock.reached(deadline)) s_.platform.clock.idle();
}

int16_t MainSequence::run(const std::vector<std::string>& words) {
  Options& o = s_.options;

  // Start-up, before the port is open: disk access must not touch the port yet.
  s_.flow.disk_depth = 1;
  record_program_path(words);
  s_.settings.load_defaults();
  s_.settings.read_settings(words);
  s_.settings.check_download_dir();

  s_.platform.environment.expect_line(s_.port.device_name());
  s_.port.open_port();
  o.open_speed = s_.port.current_port_speed();
  if (o.effective_speed <= 0) o.effective_speed = o.open_speed;
  s_.platform.environment.ignore_interrupts();
  s_.flow.disk_depth = 0;

  s_.screen.print("\r\n%s\r\n", kBanner);
  s_.run_context.buffer_budget = static_cast<uint16_t>((s_.platform.environment.free_memory() - 1000) / 2);
  s_.screen.draw_main_screen();
  s_.status.show_command_line(words);
  s_.send_list.build_send_list(words);
  if (!s_.flow.cts_present() && !o.force_cts) {
    s_.status.show_warning("CTS signal missing!  Please use -HC or -FC option.");
    o.cts_handshake = 0;
    s_.flow.set_flow_control();
  }
  s_.screen.show_port_line();
  s_.handshake.wait_for_remote();
  if (s_.totals.tx_file_count != 0) s_.screen.update_outgoing_title();

  // Sending.
  for (const SendEntry& entry : s_.send_list.entries) {
    if (s_.exit_code.value() != 0) break;
    s_.transmitter.send_file(entry.path);
  }
  s_.framing.send_packet(kCodeEndBatch);
  s_.status.begin_outgoing_line();
  s_.screen.print("%d file%s transmitted.\r\n", s_.totals.files_sent, s_.totals.files_sent == 1 ? "" : "s");

  return close_run();
}

int16_t MainSequence::close_run() {
  final_service_loop();
  // Whether the carrier went before the end: a remote that hangs up once both ends have
  // finished (as its end of batch arrives, or while our closing Control-X run drains) has
  // simply ended the call. A carrier lost before that was noticed, and counted, then.
  const bool carrier_gone = (s_.watch.carrier_latched() && !hung_up_after_batch_) ||
                            (!s_.completion.remote_batch_done && s_.watch.carrier_lost());
  close_link();
  const std::string fec = s_.screen.fec_summary();
  if (!fec.empty()) s_.log.write_notice("fec: " + fec);
  if (remote_finished_normally()) s_.exit_code.set(0);
  if (carrier_gone) s_.exit_code.raise(kExitCarrierLost);
  // A batch that ran to its end with a file left behind is no clean run for a script.
  if (s_.exit_code.value() == kExitOk && !s_.log.not_moved().empty()) s_.exit_code.raise(kExitSomeNotMoved);
  if (s_.completion.files_received + s_.totals.files_sent == 0) s_.exit_code.raise(kExitNothingMoved);
  s_.screen.print("  Exit code = %d", s_.exit_code.value());
  if (s_.exit_code.value() != 0) pause_ms(3000);
  s_.status.end_line();
  report_to_caller();
  return s_.exit_code.value();
}

void MainSequence::report_to_caller() {
  // After the display has been put back: the files that did not move and what the exit code
  // means, where a script or the person who started us reads errors.
  s_.platform.console.flush();
  std::string text = s_.log.not_moved_report();
  const int16_t code = s_.exit_code.value();
  if (code != kExitOk) text += "tandro: exit code " + std::to_string(code) + ": " + exit_code_meaning(code) + "\n";
  if (!text.empty()) s_.platform.environment.write_error(text);
}

const char* exit_code_meaning(int16_t code) {
  switch (code) {
    case kExitOk: return "every file moved";
    case kExitLocalAbort: return "aborted here, or could not start";
    case kExitRemoteAbort: return "the remote aborted";
    case kExitSomeNotMoved: return "some file did not move";
    case kExitNothingMoved: return "no file moved";
    case kExitTimeout: return "no answer from the remote, or too many time-outs";
    case kExitCarrierLost: return "carrier lost";
    case kExitCtsLockup: return "CTS lockup";
    case kExitUsageBreak: return "Control-C at the usage pages";
    default: return "unknown";
  }
}

bool MainSequence::remote_finished_normally() {
  // The remote's closing Control-X run ends every run, so after its end of batch it is no
  // abort. An abort sends its run at once and its end of batch after: that one stands.
  return s_.exit_code.value() == kExitRemoteAbort && s_.completion.remote_batch_done && s_.watch.remote_closed_after_batch;
}

void MainSequence::final_service_loop() {
  // The loop has no time limit of its own, so it keeps the link from sticking: when nothing
  // has arrived for a receive time-out while no file comes in, our end of batch may have been
  // lost, and it goes again; output that has stood still as long is released from a stuck
  // XOFF. A remote silent through kSilentClosingWaits of those, whether or not a file comes
  // in, has gone without its end of batch reaching us (it carries no CRC, and its closing
  // Control-X run can be lost too), on a line that stays up: waiting on would hold the line
  // for good.
  uint32_t quiet_since = s_.clock.ticks_now();
  uint16_t silent_waits = 0;
  uint16_t last_pending = s_.port.tx_pending();
  uint32_t pending_since = quiet_since;
  bool lost_while_reading = false;
  int16_t code_before_loss = s_.exit_code.value();
  for (;;) {
    // What has arrived is taken in before a lost carrier ends the wait: the remote's end of
    // batch may be among its last bytes, and how the run ends must not hang on whether they
    // were read before or after the hang-up was noticed.
    if (s_.port.rx_available() == 0 && s_.watch.carrier_lost()) break;
    s_.watch.wait_service(302);
    const bool seen_gone = s_.watch.carrier_latched();
    const int16_t code_before = s_.exit_code.value();
    s_.receiver.poll_receive();
    // A reply to those last bytes may be what finds the line gone; the rest of them are
    // taken in all the same.
    if (!seen_gone && s_.watch.carrier_latched()) {
      lost_while_reading = true;
      code_before_loss = code_before;
    }
    if (s_.exit_code.value() != 0 && !(lost_while_reading && s_.port.rx_available() != 0)) break;
    const uint16_t pending = s_.port.tx_pending();
    if (pending == 0) s_.chat.send_chat_if_due();
    if (s_.completion.remote_batch_done) break;
    if (s_.events.ready_kind != READY_NONE) {
      if (!s_.handshake.remote_has_replied()) s_.handshake.send_ready(READY_REPLY);
      s_.events.ready_kind = READY_NONE;
    }

    const uint32_t now = s_.clock.ticks_now();
    if (s_.receiver.last_byte_tick > quiet_since) {
      quiet_since = s_.receiver.last_byte_tick;
      silent_waits = 0;
    }
    // The silence counts while a file comes in too: its close can be lost with the end of
    // batch (both held in the remote's output when it ended). A sender still there answers
    // the receive time-out's SEEKs that go out meanwhile, or sends again at its own ACK
    // time-out.
    if (now - quiet_since >= kReceiveTimeoutTicks) {
      if (++silent_waits > kSilentClosingWaits) {
        s_.status.begin_incoming_line();
        s_.screen.print("Remote not responding!\r\n");
        s_.exit_code.raise(kExitTimeout);
        break;
      }
      if (!s_.incoming.file_open()) s_.framing.send_packet(kCodeEndBatch);
      quiet_since = now;
    }
    // Only bytes leaving count as movement: our own replies queueing behind a held output
    // raise the count without anything moving.
    if (pending < last_pending || pending == 0) pending_since = now;
    last_pending = pending;
    const uint32_t stuck_ticks = s_.extensions.agreed() != 0 ? kStuckOutputTicksTandro : kStuckOutputTicks;
    if (now - pending_since >= stuck_ticks) {
      s_.flow.release_stuck_output();
      pending_since = now;
    }
  }
  // The remote's end of batch came in with the bytes that were there when its hang-up was
  // found: it finished, then ended the call, and the carrier's 10 goes again. A Control-X
  // run of its own is judged below like any other.
  hung_up_after_batch_ = lost_while_reading && s_.completion.remote_batch_done;
  if (hung_up_after_batch_) {
    s_.exit_code.set(code_before_loss);
    if (s_.watch.remote_sent_control_x_run) s_.exit_code.raise(kExitRemoteAbort);
  }
  // The remote has finished its batch: its closing Control-X run is no abort. A failure of
  // our own (an operator's abort, too many time-outs) still stands, so the caller never
  // reads a failed run as a good one.
  if (remote_finished_normally()) s_.exit_code.set(0);
}

void MainSequence::close_link() {
  s_.completion.close_incoming_file();
  for (int i = 0; i < 7; ++i) s_.framing.send_byte(kControlX);
  // Drain until the line has been quiet for 9 ticks or the remote's own Control-X arrives.
  uint32_t deadline = s_.clock.ticks_now() + 9;
  for (;;) {
    if (s_.port.rx_available() != 0) {
      if (s_.watch.read_byte() == kControlX) break;
      deadline = s_.clock.ticks_now() + 9;
    } else if (s_.clock.reached(deadline)) {
      break;
    } else {
      s_.platform.clock.idle();
    }
  }
  s_.port.close_port();
  s_.screen.close_display();
  s_.screen.print("Tandro finished! (t:%d r:%d)", s_.totals.files_sent, s_.completion.files_received);
}

}  // namespace tandro
