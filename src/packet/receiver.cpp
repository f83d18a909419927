#include "packet/receiver.h"

#include "session.h"

namespace tandro {

void PacketReceiver::poll_receive() {
  const uint16_t n = s_.port.rx_available();
  if (n == 0) {
    receive_timeout();
    return;
  }
  if (rx_len >= 10) deadline = s_.clock.ticks_now() + kFrameStallTicks;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t c = s_.watch.read_byte();
    if (rx_len == 0 && c != kStx && c != kFrameEsc) {
      note_discard(c);
      continue;
    }
    if (rx_len == rx_buffer.size()) {
      // Longer than any conforming frame: drop it and start again at the next STX.
      ++overlong_frames;
      rx_len = 0;
      if (c != kStx) {
        note_discard(c);
        continue;
      }
    }
    rx_buffer[rx_len++] = c;
    if (c == kFrameEsc) {
      dispatch_packet();
      deadline = s_.clock.ticks_now() + kReceiveTimeoutTicks;
    }
  }
}

void PacketReceiver::note_discard(uint8_t byte) {
  // Expected between frames: the wake-up string "\rTD*", the CR after a ready packet and
  // Control-X runs. Anything else may be what is left of a frame whose STX was hit.
  static constexpr uint8_t kWake[] = {'\r', 'T', 'D', '*'};
  bool expected = false;
  if (byte == '\r') {
    wake_matched_ = 1;
    expected = true;
  } else if (wake_matched_ > 0 && wake_matched_ < sizeof kWake && byte == kWake[wake_matched_]) {
    ++wake_matched_;
    expected = true;
  } else {
    wake_matched_ = 0;
    expected = byte == 0x18;
  }
  if (!expected) ++unexpected_discards;
  discard_prev_ = byte;
}

void PacketReceiver::dispatch_packet() {
  rx_pos = 0;
  uint8_t code = rx_buffer[rx_pos++];
  while (code == kStx && rx_pos < rx_len) code = rx_buffer[rx_pos++];

  switch (code) {
    case kCodeReadyNoFiles:
    case kCodeReadyFiles:
      s_.handshake.handle_ready_packet(code);
      break;
    case kCodeClose:
      s_.completion.handle_close();
      break;
    case kCodeSkip:
      s_.completion.handle_skip();
      break;
    case kCodeRestart:
      s_.completion.handle_restart();
      break;
    case kCodeEndBatch:
      s_.completion.handle_end_batch();
      break;
    case kCodeChat:
      s_.chat.handle_chat_packet();
      break;
    case kCodeAck:
    case kCodeData:
    case kCodeDataSet:
    case kCodeDataBare:
    case kCodeNakLong:
    case kCodeNak:
    case kCodeHeader:
    case kCodeSeek:
    case kCodeVerify:
      // Taken off the line; the file transfer handlers are not wired in yet.
      s_.framing.receive_payload(nullptr, 0);
      break;
    case kFrameEsc:
    case kStx:
      break;
    default:
      s_.status.begin_incoming_line();
      s_.screen.print("Bad message code '%d'\r\n", code);
      break;
  }
  rx_pos = 0;
  rx_len = 0;
}

void PacketReceiver::receive_timeout() {
  // Runs only while an incoming file is open; wired in with the receiving side.
}

}  // namespace tandro
