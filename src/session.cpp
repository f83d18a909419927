/*
 * Wires the parts of one transfer run together and reduces the run to a single exit code. The
 * constructor hands the parts references to shared state (options, totals, exit code, extensions)
 * and to each other, then installs the frame routes, so they are in place before run can be
 * called. From then on a received frame goes from the receiver to the handler set for its code.
 * Some handlers leave their outcome in events, which the transmitter and the handshake also hold,
 * instead of calling the sending side directly.
 */
#include "session.h"

#include "run/program_end.h"

namespace tandro {

// Members are constructed in the order the class declares them, whatever the order of this list.
// Some parts refer to each other, as port and flow do, so one of each such pair receives a
// reference to an object not yet built. A part's constructor may therefore bind these references
// but must not call through them. The lambdas look up their targets through this when they are
// called, which also means the Session has to stay at one address for its whole life.
Session::Session(Platform& p)
    : platform(p),
      main(*this),
      settings(*this),
      usage(options, p.environment, p.keyboard, p.clock),
      send_list(*this),
      clock(p.clock),
      port(options, exit_code, p.environment, p.serial, flow, watch, link_messages),
      flow(options, p.serial, port, clock, watch, [this] { return handshake.remote_has_replied(); }),
      file_context{options, p.files, p.environment, flow},
      log(*this),
      watch(options, exit_code, p.serial, p.clock, p.keyboard, port, clock, link_messages,
            LinkWatchHooks{
                .chat_key = [this](uint8_t ch) { chat.chat_key(ch); },
                .send_byte = [this](uint8_t value) { framing.send_byte(value); },
                .remote_batch_done = [this] { return completion.remote_batch_done; },
                .rx_held = [this] { return receiver.pending(); },
            }),
      framing({.options = options,
               .exit_code = exit_code,
               .totals = totals,
               .serial = p.serial,
               .port = port,
               .flow = flow,
               .watch = watch,
               .clock = clock,
               .screen = screen}),
      receiver({.options = options,
                .port = port,
                .clock = clock,
                .watch = watch,
                .screen = screen,
                .status = status,
                .file_open = [this] { return incoming.file_open(); },
                .receive_timeout = [this] { incoming.receive_timeout(); }}),
      handshake({.options = options,
                 .extensions = extensions,
                 .totals = totals,
                 .run_context = run_context,
                 .exit_code = exit_code,
                 .environment = p.environment,
                 .events = events,
                 .framing = framing,
                 .receiver = receiver,
                 .flow = flow,
                 .port = port,
                 .watch = watch,
                 .clock = clock,
                 .screen = screen,
                 .status = status,
                 .completion = completion,
                 .incoming = incoming}),
      completion({.options = options,
                  .exit_code = exit_code,
                  .totals = totals,
                  .files = p.files,
                  .environment = p.environment,
                  .flow = flow,
                  .watch = watch,
                  .clock = clock,
                  .screen = screen,
                  .status = status,
                  .log = log,
                  .incoming = incoming}),
      chat({.screen = screen,
            .clock = clock,
            .framing = framing,
            .remote_has_replied = [this] { return handshake.remote_has_replied(); }}),
      outgoing({.options = options,
                .extensions = extensions,
                .run_context = run_context,
                .file_context = file_context,
                .flow = flow,
                .framing = framing,
                .screen = screen,
                .status = status,
                .log = log}),
      coder({.options = options,
             .extensions = extensions,
             .totals = totals,
             .outgoing = outgoing,
             .framing = framing,
             .clock = clock,
             .screen = screen,
             .status = status}),
      replies({.outgoing = outgoing, .screen = screen, .status = status}),
      verify({.outgoing = outgoing, .coder = coder, .framing = framing, .screen = screen, .status = status}),
      transmitter({.options = options,
                   .extensions = extensions,
                   .exit_code = exit_code,
                   .totals = totals,
                   .events = events,
                   .framing = framing,
                   .receiver = receiver,
                   .port = port,
                   .flow = flow,
                   .watch = watch,
                   .clock = clock,
                   .screen = screen,
                   .status = status,
                   .outgoing = outgoing,
                   .coder = coder,
                   .verify = verify,
                   .chat = chat,
                   .log = log}),
      screen(options, p.console, totals, port, status, [this] { return handshake.remote_version; },
             extensions),
      status(options, totals, screen, clock),
      link_messages(screen, status, p.environment),
      incoming({.options = options,
                .extensions = extensions,
                .totals = totals,
                .run_context = run_context,
                .file_context = file_context,
                .files = p.files,
                .environment = p.environment,
                .flow = flow,
                .clock = clock,
                .screen = screen,
                .status = status,
                .framing = framing,
                .receiver = receiver,
                .handshake = handshake,
                .completion = completion,
                .duplicates = duplicates,
                .log = log}),
      recovery({.options = options,
                .totals = totals,
                .flow = flow,
                .clock = clock,
                .screen = screen,
                .status = status,
                .handshake = handshake,
                .incoming = incoming}),
      duplicates({.options = options,
                  .run_context = run_context,
                  .file_context = file_context,
                  .files = p.files,
                  .environment = p.environment,
                  .screen = screen,
                  .status = status}) {
  // The constructor body runs after every member is built, so here calls on receiver and coder are
  // allowed.
  route_frames();
}

void Session::route_frames() {
  receiver.set_crc_binding(&incoming);
  // The receiver and the coder are given the address of the same codec, so both directions work on
  // one object, which has to outlive them.
  receiver.set_fec(&fec_codec, &extensions);
  coder.fec_codec = &fec_codec;
  receiver.set_handler(kCodeRepairReport, [this](const Frame& f) {
    // Without "fec" no sender uses this code: as any other such frame.
    if (!receiver.fec_on()) return receiver.report_bad_code(f.code);
    // A damaged report is dropped before decoding, so neither the coder nor the total moves.
    // decode gets a bare pointer without a length, so this check has to stay ahead of it.
    if (!f.good()) return;
    const RepairReport report = RepairReport::decode(f.payload.data());
    coder.fec.report(report);
    // Each report's figure is added to the total: reports of 300 and then 200 bytes leave it 500
    // higher.
    totals.tx_repaired_bytes += report.repaired;
  });
  for (uint8_t code : {kCodeReadyNoFiles, kCodeReadyFiles}) {
    // The handshake processes the packet first, and only its result is recorded as an event.
    receiver.set_handler(code, [this](const Frame& f) { events.record_ready(handshake.handle_ready_packet(f)); });
  }
  receiver.set_handler(kCodeClose, [this](const Frame& f) { completion.handle_close(f); });
  receiver.set_handler(kCodeSkip, [this](const Frame& f) {
    // The flag is raised only when completion returns true; a false result leaves an earlier
    // request standing.
    if (completion.handle_skip(f)) events.skip_requested = true;
  });
  receiver.set_handler(kCodeRestart, [this](const Frame& f) {
    if (completion.handle_restart(f)) events.restart_requested = true;
  });
  receiver.set_handler(kCodeEndBatch, [this](const Frame& f) { completion.handle_end_batch(f); });
  receiver.set_handler(kCodeChat, [this](const Frame& f) { chat.handle_chat_packet(f); });
  // Translates a reply's outcome into events. The tests are independent, so one reply can set
  // several of them, and nothing is cleared here. The handlers below capture this lambda by value
  // because it is a local that is gone once route_frames returns.
  auto take_reply = [this](const ReplyOutcome& r) {
    if (r.record) events.record(r.kind, r.block);
    if (r.header_answered) events.header_answered = true;
    if (r.earlier_seek) events.earlier_seek = true;
    // The restart reason is the numeric value of the kind plus one: value 0 gives reason 1, value
    // 2 gives reason 3. Reordering that enumeration would change the reasons.
    if (r.ask_restart) incoming.request_restart(static_cast<int>(r.kind) + 1);
  };
  receiver.set_handler(kCodeAck, [this, take_reply](const Frame& f) { take_reply(replies.handle_ack(f)); });
  // Both NAK codes lead to the same handler, which receives the whole frame and so can still tell
  // them apart by its code.
  receiver.set_handler(kCodeNakLong, [this, take_reply](const Frame& f) { take_reply(replies.handle_nak(f)); });
  receiver.set_handler(kCodeNak, [this, take_reply](const Frame& f) { take_reply(replies.handle_nak(f)); });
  receiver.set_handler(kCodeSeek, [this, take_reply](const Frame& f) { take_reply(replies.handle_seek(f)); });
  for (uint8_t code : {kCodeData, kCodeDataSet, kCodeDataBare}) {
    receiver.set_handler(code, [this](const Frame& f) { incoming.handle_data_packet(f); });
  }
  receiver.set_handler(kCodeResize, [this](const Frame& f) { incoming.handle_resize(f); });
  receiver.set_handler(kCodeHeader, [this](const Frame& f) { incoming.handle_file_header(f); });
  // Recovery works on the state of the same incoming object that takes headers and data, so blocks
  // it finds identical count as received there.
  receiver.set_handler(kCodeVerify, [this](const Frame& f) { recovery.handle_verify_packet(f); });
}

// Returns what main returns, or the code carried by a ProgramEnd thrown anywhere beneath it.
// Exceptions of other types are not caught here.
int Session::run(const std::vector<std::string>& words) {
  int16_t code;
  try {
    code = main.run(words);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  // Placed after the try block so that both endings reach it, and text printed just before a
  // ProgramEnd is flushed too.
  platform.console.flush();
  return code;
}

}  // namespace tandro
