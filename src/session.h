// One end of a link: builds the parts of the program and wires them together.
//
// Each part is a member that owns its own state and is given, when it is built, the few
// parts it uses; where a lower layer must reach a higher one (the link watch handing a key
// to the chat), Session wires a callback or the narrow interface the higher part implements.
// The main sequence, which runs the whole program, is the one part built with the Session.
// There are no globals, so two Sessions can run side by side in one process (the simulator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/batch_totals.h"
#include "display/link_messages.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "driver/main_sequence.h"
#include "driver/send_list.h"
#include "driver/transfer_log.h"
#include "driver/settings.h"
#include "driver/usage.h"
#include "link/com_port.h"
#include "link/flow_control.h"
#include "link/link_watch.h"
#include "link/tick_clock.h"
#include "packet/send_path.h"
#include "packet/receiver.h"
#include "packet/transmit_events.h"
#include "platform/platform.h"
#include "receive/completion.h"
#include "receive/duplicates.h"
#include "receive/handshake.h"
#include "receive/incoming.h"
#include "receive/recovery.h"
#include "run/exit_code.h"
#include "run/options.h"
#include "run/run_context.h"
#include "transmit/block_coder.h"
#include "transmit/chat.h"
#include "transmit/outgoing.h"
#include "transmit/replies.h"
#include "transmit/transmitter.h"
#include "transmit/verify.h"
#include "wire/extensions.h"
#include "wire/fec.h"

namespace tandro {

class Session {
 public:
  explicit Session(Platform& platform);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The whole main sequence; returns the exit code. words[0] is the program's path.
  int run(const std::vector<std::string>& words);

  Platform& platform;
  Options options;
  Extensions extensions;  // what this end offers and what both ends agreed
  FecCodec fec_codec;     // the parity of data frames, both ways, once "fec" is agreed
  ExitCode exit_code;
  RunContext run_context;
  BatchTotals totals;

  MainSequence main;
  Settings settings;
  Usage usage;
  SendList send_list;
  TickClock clock;
  TransmitEvents events;
  ComPort port;
  FlowControl flow;
  // What every buffered file of this end works with.
  FileContext file_context;
  // Built before the parts that are given it as their LogLineWriter.
  TransferLog log;
  LinkWatch watch;
  SendPath framing;
  PacketReceiver receiver;
  Handshake handshake;
  Completion completion;
  Chat chat;
  Outgoing outgoing;
  BlockCoder coder;
  Replies replies;
  VerifySender verify;
  Transmitter transmitter;
  Screen screen;
  StatusLines status;
  LinkMessages link_messages;
  Incoming incoming;
  Recovery recovery;
  Duplicates duplicates;

 private:
  // Gives the receiver the handler of every packet code.
  void route_frames();
};

}  // namespace tandro
