#include "packet/receiver.h"

#include <algorithm>
#include <array>

#include "display/screen.h"
#include "display/status_lines.h"
#include "link/com_port.h"
#include "link/link_watch.h"
#include "link/tick_clock.h"
#include "run/options.h"

namespace tandro {
void PacketReceiver::poll_receive() {
  const uint16_t n = s_.port.rx_available();
  if (n == 0) {
    watch_silence();
    return;
  }
  last_byte_tick = s_.clock.ticks_now();
  if (assembler_.pending() >= 10) deadline = last_byte_tick + kFrameStallTicks;
  assembler_.set_crc_bytes(s_.options.crc_bytes);
  // The bytes come from the driver in runs; each is still noted, assembled and, when it ends
  // a frame, dispatched before the next one is looked at.
  std::array<uint8_t, 512> run;
  uint16_t left = n;
  while (left > 0) {
    size_t got = s_.watch.take_received(run.data(), std::min<size_t>(left, run.size()));
    if (got == 0) {
      // Counted but not there yet: the one waiting read, as for a single byte.
      run[0] = s_.watch.read_byte();
      got = 1;
    } else {
      for (size_t i = 0; i < got; ++i) {
        s_.watch.note_received(run[i]);
        take(run[i]);
      }
      left = static_cast<uint16_t>(left - got);
      continue;
    }
    take(run[0]);
    --left;
  }
}

void PacketReceiver::take(uint8_t byte) {
  piece_ended_ = false;
  const std::optional<Frame> frame = assembler_.push(byte);
  if (frame) dispatch_packet(*frame);
  if (frame || piece_ended_) deadline = s_.clock.ticks_now() + kReceiveTimeoutTicks;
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
  report_bad_code(frame.code);
}

void PacketReceiver::report_bad_code(uint8_t code) {
  s_.status.begin_incoming_line();
  s_.screen.print("Bad message code '%d'\r\n", code);
}

void PacketReceiver::watch_silence() {
  if (!s_.file_open()) return;
  const uint32_t now = s_.clock.ticks_now();
  if (deadline == 0) deadline = now + kReceiveTimeoutTicks;
  if (now < deadline) return;
  // Deadline 0 arms a fresh period on the next silent pass.
  deadline = 0;
  s_.receive_timeout();
}

}  // namespace tandro
