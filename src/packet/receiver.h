// Assembling received frames and dispatching them by code.
//
// Every waiting loop calls poll_receive on each pass. It moves the bytes the driver holds
// into the receive buffer; a frame runs from an 02h to the next 1Bh and is handed to the
// handler of its code as soon as its terminator arrives. Bytes between frames are dropped
// one by one. A frame that grows past the longest conforming frame is dropped and reception
// starts again at the next 02h. While an incoming file is open, a silent line raises the
// receive time-out.
#pragma once

#include <array>
#include <cstdint>

#include "wire/frame.h"
#include "wire/packet_codes.h"

namespace tandro {

class Session;

inline constexpr uint32_t kReceiveTimeoutTicks = 400;
inline constexpr uint32_t kFrameStallTicks = 91;

class PacketReceiver {
 public:
  explicit PacketReceiver(Session& session) : s_(session) {}

  void poll_receive();
  void dispatch_packet();

  // Bytes between frames that were dropped and were not one of the expected kinds (the
  // wake-up string, the CR after a ready packet, Control-X runs, a lone resync ESC), and
  // over-long frames dropped. Any such discard while a file comes in makes the incoming
  // block sequence uncertain.
  uint32_t unexpected_discards = 0;
  uint32_t overlong_frames = 0;

  // The frame being assembled (STX .. ESC, still substituted) and the read position.
  std::array<uint8_t, kMaxFrame> rx_buffer{};
  uint16_t rx_len = 0;
  uint16_t rx_pos = 0;
  uint32_t deadline = 0;
  // Tick of the last poll that took bytes from the line.
  uint32_t last_byte_tick = 0;

 private:
  void receive_timeout();
  void note_discard(uint8_t byte);

  Session& s_;
  uint8_t wake_matched_ = 0;
};

}  // namespace tandro
