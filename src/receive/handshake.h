// The ready handshake: both ends send ready packets until each has an answer, and merge the
// remote's settings into their own.
#pragma once

#include <cstdint>
#include <string>

#include "packet/frame_assembler.h"
#include "packet/transmit_events.h"
#include "wire/ready_packet.h"

namespace tandro {

struct BatchTotals;
class ComPort;
class Completion;
class Environment;
class ExitCode;
class Extensions;
class FlowControl;
class Incoming;
class LinkWatch;
struct Options;
class PacketReceiver;
struct RunContext;
class Screen;
class SendPath;
class StatusLines;
class TickClock;

inline constexpr uint32_t kHelloIntervalTicks = 91;
inline constexpr uint32_t kGiveUpTicks = 2184;
// The wait for the remote's ready packet, as the debug status line shows it.
inline constexpr uint16_t kWaitForRemote = 301;

class Handshake {
 public:
  // The parts the handshake uses.
  struct Parts {
    Options& options;  // merged with the remote's settings
    Extensions& extensions;  // what we offer, and what both ends agreed
    BatchTotals& totals;
    RunContext& run_context;  // the buffer budget, settled once the remote's files are known
    ExitCode& exit_code;
    Environment& environment;  // the free memory
    TransmitEvents& events;
    SendPath& framing;
    PacketReceiver& receiver;
    FlowControl& flow;
    ComPort& port;
    LinkWatch& watch;
    TickClock& clock;
    Screen& screen;
    StatusLines& status;
    Completion& completion;  // the remote's end of batch ends the wait
    Incoming& incoming;      // so does an incoming file
  };

  explicit Handshake(const Parts& parts) : s_(parts) {}

  void send_ready(ReadyKind type);
  // Merges a sound hello or reply into our settings; says what the packet was, for the
  // dispatcher to record in TransmitEvents.
  ReadyOutcome handle_ready_packet(const Frame& frame);
  void wait_for_remote();

  // True when the remote has seen a ready packet of ours (bit 7 of its stored flags 1).
  bool remote_has_replied() const { return (remote.flags1 & kReadyIsReply) != 0; }

  ReadyPacket remote;  // the last ready packet received
  std::string remote_version;

 private:
  void merge_settings(const ReadyPacket& packet, uint8_t code);
  // What this end offers follows -NE; set before any word goes out or comes in.
  void settle_offer();

  Parts s_;
};

}  // namespace tandro
