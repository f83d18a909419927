#include "packet/receiver.h"

#include "session.h"

namespace tandro {
void PacketReceiver::poll_receive() {
  const uint16_t n = s_.port.rx_available();
  if (n == 0) {
    receive_timeout();
    return;
  }
  last_byte_tick = s_.clock.ticks_now();
  if (assembler_.pending() >= 10) deadline = last_byte_tick + kFrameStallTicks;
  assembler_.set_crc_bytes(s_.options.crc_bytes);
  for (uint16_t i = 0; i < n; ++i) {
    piece_ended_ = false;
    const std::optional<Frame> frame = assembler_.push(s_.watch.read_byte());
    if (frame) dispatch_packet(*frame);
    if (frame || piece_ended_) deadline = s_.clock.ticks_now() + kReceiveTimeoutTicks;
  }
}

void PacketReceiver::dropped(size_t, DropReason reason) {
  switch (reason) {
    case DropReason::kBetweenFrames:
      break;
    case DropReason::kResync:
      piece_ended_ = true;
      break;
    case DropReason::kNoCode:
      piece_ended_ = true;
      ++unexpected_discards;
      break;
    case DropReason::kNoise:
      ++unexpected_discards;
      break;
    case DropReason::kOverlong:
      ++overlong_frames;
      break;
  }
}

void PacketReceiver::dispatch_packet(const Frame& frame) {
  // Data packets judge themselves; any other damaged frame may have been one of them, which
  // makes the count of the incoming 'E' and 'F' packets uncertain.
  if (!is_data_code(frame.code) && !frame.good()) ++unexpected_discards;
  if (const FrameHandler& handler = handlers_[frame.code]) {
    handler(frame);
    return;
  }
  s_.status.begin_incoming_line();
  s_.screen.print("Bad message code '%d'\r\n", frame.code);
}

void PacketReceiver::receive_timeout() {
  if (!s_.incoming.file_open()) return;
  const uint32_t now = s_.clock.ticks_now();
  if (deadline == 0) deadline = now + kReceiveTimeoutTicks;
  if (now < deadline) return;
  // A silent line: confirm what came last and ask for what should follow. Deadline 0 arms
  // a fresh period on the next silent pass.
  deadline = 0;
  const uint16_t last = s_.incoming.state.last_block;
  const uint16_t missing = s_.incoming.state.first_missing;
  if (missing != 0) {
    // A gap is open: an ACK past it would tell the sender that the missing blocks are here,
    // and it would never send them again. Confirm what lies below the gap and ask for it.
    if (missing > 1) s_.incoming.send_ack(static_cast<uint16_t>(missing - 1));
    s_.incoming.send_seek(missing);
  } else {
    if (last != 0) s_.incoming.send_ack(last);
    s_.incoming.send_seek(static_cast<uint16_t>(last + 1));
  }
  s_.status.show_incoming_error("Receive timeout");
}

}  // namespace tandro
