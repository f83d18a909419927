#include "packet/receiver.h"

#include "session.h"

namespace tandro {
namespace {

// True when the payload of a frame that is not a data packet has a good CRC and the length
// its code calls for. The code letter lies outside the CRC, so a data packet whose code was
// hit arrives as some other code; a frame that fails here may have been one.
bool sound_control_frame(uint8_t code, const uint8_t* frame, size_t length, uint16_t crc_bytes) {
  const std::optional<PayloadRule> rule = payload_rule(code);
  if (!rule) return false;
  if (rule->max == 0) return length == 1;  // nothing between the code and the terminator
  uint8_t payload[kMaxPayload];
  uint16_t stored = 0;
  if (!decode_payload(frame, length, payload, rule->max, &stored, crc_bytes)) return false;
  return stored >= rule->min && payload_shape_ok(code, payload, stored);
}

}  // namespace

void PacketReceiver::poll_receive() {
  const uint16_t n = s_.port.rx_available();
  if (n == 0) {
    receive_timeout();
    return;
  }
  last_byte_tick = s_.clock.ticks_now();
  if (rx_len >= 10) deadline = last_byte_tick + kFrameStallTicks;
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
    expected = byte == kControlX;
  }
  if (!expected) ++unexpected_discards;
}

void PacketReceiver::dispatch_packet() {
  rx_pos = 0;
  uint8_t code = rx_buffer[rx_pos++];
  while (code == kStx && rx_pos < rx_len) code = rx_buffer[rx_pos++];
  // Data packets judge themselves; any other damaged frame may have been one of them, which
  // makes the count of the incoming 'E' and 'F' packets uncertain. A frame of nothing but
  // STX and terminator is what is left of a frame whose code was lost.
  if ((code == kFrameEsc && rx_len > 1) || (code != kFrameEsc && code != kCodeData && code != kCodeDataSet &&
                       code != kCodeDataBare &&
                       !sound_control_frame(code, rx_buffer.data() + rx_pos, rx_len - rx_pos,
                                            s_.options.crc_bytes))) {
    ++unexpected_discards;
  }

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
      s_.replies.handle_ack();
      break;
    case kCodeNakLong:
      s_.replies.handle_nak(true);
      break;
    case kCodeNak:
      s_.replies.handle_nak(false);
      break;
    case kCodeSeek:
      s_.replies.handle_seek();
      break;
    case kCodeData:
    case kCodeDataSet:
    case kCodeDataBare:
      s_.incoming.handle_data_packet(code);
      break;
    case kCodeHeader:
      s_.incoming.handle_file_header();
      break;
    case kCodeVerify:
      s_.recovery.handle_verify_packet();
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
  if (!s_.incoming_file_open()) return;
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
