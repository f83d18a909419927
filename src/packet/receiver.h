// Taking in received frames and dispatching them by code.
//
// Every waiting loop calls poll_receive on each pass. It feeds the bytes the driver holds
// to the frame assembler (frame_assembler.h), byte by byte, and hands each frame to the
// handler of its code as soon as its terminator arrives. What the assembler drops is
// counted here. While an incoming file is open, a silent line raises the receive time-out,
// which the receiving side answers (receive_timeout in Parts).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "packet/frame_assembler.h"
#include "wire/packet_codes.h"

namespace tandro {

class ComPort;
class LinkWatch;
struct Options;
class Screen;
class StatusLines;
class TickClock;

inline constexpr uint32_t kReceiveTimeoutTicks = 400;
inline constexpr uint32_t kFrameStallTicks = 91;

// Handles one frame of its code.
using FrameHandler = std::function<void(const Frame&)>;

class PacketReceiver : public FrameReporter {
 public:
  // The parts the receiver uses, and the receiving side's answer to a silent line.
  struct Parts {
    const Options& options;
    ComPort& port;
    TickClock& clock;
    LinkWatch& watch;
    Screen& screen;
    StatusLines& status;
    // True while an incoming file is open: only then does a silent line time out.
    std::function<bool()> file_open;
    // A receive time-out has fallen: the receiving side asks for what should follow.
    std::function<void()> receive_timeout;
  };

  explicit PacketReceiver(Parts parts) : s_(std::move(parts)), assembler_(*this) {}

  void poll_receive();
  // Hands a frame to the handler of its code; a code without one is reported.
  void dispatch_packet(const Frame& frame);
  // Set by whoever owns the handlers, one code at a time.
  void set_handler(uint8_t code, FrameHandler handler) { handlers_[code] = std::move(handler); }

  void dropped(size_t bytes, DropReason reason) override;
  void set_crc_binding(const CrcBinding* binding) { assembler_.set_crc_binding(binding); }
  void set_fec(const FecCodec* codec, const Extensions* extensions) { assembler_.set_fec(codec, extensions); }
  bool fec_on() const { return assembler_.fec_on(); }
  // What a frame of a code nobody handles gets: a line on the screen.
  void report_bad_code(uint8_t code);
  // Replies for our current outgoing file, and VERIFY packets for the file being received,
  // with 32-bit block numbers (a wide file, wire/file_header.h) or not.
  void set_wide_replies(bool on) { assembler_.set_wide_replies(on); }
  void set_wide_verify(bool on) { assembler_.set_wide_verify(on); }
  // Bytes of the frame being assembled.
  size_t pending() const { return assembler_.pending(); }

  // Bytes between frames that were dropped and were not one of the expected kinds (the
  // wake-up string, the CR after a ready packet, Control-X runs, a lone resync ESC), frames
  // without a code, and over-long frames dropped. Any such discard while a file comes in
  // makes the incoming block sequence uncertain.
  uint32_t unexpected_discards = 0;
  uint32_t overlong_frames = 0;

  uint32_t deadline = 0;
  // Tick of the last poll that took bytes from the line.
  uint32_t last_byte_tick = 0;

 private:
  // One received byte into the assembler; a frame it ends is dispatched.
  void take(uint8_t byte);
  void watch_silence();

  Parts s_;
  FrameAssembler assembler_;
  std::array<FrameHandler, 256> handlers_{};
  // A terminator ended a piece that was no frame.
  bool piece_ended_ = false;
};

}  // namespace tandro
