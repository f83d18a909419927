#include "packet/framing.h"

#include "packet/crc32.h"
#include "session.h"

namespace tandro {

void append_escaped(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
  uint8_t previous = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    if (needs_substitution(b, previous)) {
      out.push_back(kSubstitutePrefix);
      out.push_back(static_cast<uint8_t>(b ^ kSubstituteFlip));
    } else {
      out.push_back(b);
    }
    previous = b;
  }
}

namespace {

void crc_field(const uint8_t* payload, size_t length, uint16_t crc_bytes, uint8_t* field) {
  const uint32_t crc = crc32_block(payload, length);
  for (uint16_t i = 0; i < crc_bytes && i < 4; ++i) field[i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace

std::vector<uint8_t> encode_frame(uint8_t code, const uint8_t* payload, size_t length, bool resync,
                                  uint16_t crc_bytes) {
  std::vector<uint8_t> out;
  out.reserve(4 + 2 * (length + crc_bytes));
  if (resync) out.push_back(kFrameEsc);
  out.push_back(kStx);
  out.push_back(code);
  if (length != 0) {
    uint8_t field[4];
    crc_field(payload, length, crc_bytes, field);
    append_escaped(out, field, crc_bytes);
    append_escaped(out, payload, length);
  }
  out.push_back(kFrameEsc);
  return out;
}

bool decode_payload(const uint8_t* frame, size_t frame_length, uint8_t* dest, uint16_t max_length,
                    uint16_t* stored, uint16_t crc_bytes) {
  if (max_length == 0) return true;
  size_t pos = 0;
  // Reads one substituted byte; false at the terminator, at a 1Eh that would swallow the
  // terminator, or at the end of the frame.
  auto next = [&](uint8_t* value) {
    if (pos >= frame_length) return false;
    uint8_t b = frame[pos];
    if (b == kFrameEsc) return false;
    ++pos;
    if (b == kSubstitutePrefix) {
      if (pos >= frame_length || frame[pos] == kFrameEsc) {
        pos = frame_length;  // a 1Eh before the terminator: the frame is bad
        return false;
      }
      b = static_cast<uint8_t>(frame[pos++] ^ kSubstituteFlip);
    }
    *value = b;
    return true;
  };

  uint8_t field[4] = {0, 0, 0, 0};
  for (uint16_t i = 0; i < crc_bytes && i < 4; ++i) {
    if (!next(&field[i])) return false;
  }
  uint16_t n = 0;
  uint8_t b;
  bool broken = false;
  while (n < max_length) {
    const size_t before = pos;
    if (!next(&b)) {
      broken = pos != before;  // stopped by a lone 1Eh, not by the terminator
      break;
    }
    dest[n++] = b;
  }
  // Anything beyond max_length is read off and dropped; it does not enter the CRC.
  bool overlong = false;
  if (n == max_length) {
    while (pos < frame_length && frame[pos] != kFrameEsc) {
      overlong = true;
      ++pos;
    }
  }
  *stored = n;
  if (broken || overlong || n == 0 || pos >= frame_length) return false;
  uint8_t expect[4];
  crc_field(dest, n, crc_bytes, expect);
  for (uint16_t i = 0; i < crc_bytes && i < 4; ++i) {
    if (expect[i] != field[i]) return false;
  }
  return true;
}

void Framing::send_byte(uint8_t value) {
  if (s_.options.debug_level > 2) s_.screen.print("{%02x}", value);
  if (s_.platform.serial.put(value)) return;
  // The driver is full. It normally drains at line speed; one held by an XOFF that noise
  // made is released after a receive time-out without progress, and a run that is already
  // ending (an abort, a fatal time-out) drops what the line will not take, so no write ever
  // waits for good.
  uint32_t stalled_since = s_.clock.ticks_now();
  uint16_t pending = s_.port.tx_pending();
  while (!s_.platform.serial.put(value)) {
    s_.watch.wait_service(104);
    if (s_.watch.carrier_lost()) return;
    const uint32_t now = s_.clock.ticks_now();
    const uint16_t now_pending = s_.port.tx_pending();
    if (now_pending < pending) stalled_since = now;
    pending = now_pending;
    if (s_.main.exit_code != 0 && now - stalled_since >= kGiveUpWhenEndingTicks) return;
    if (now - stalled_since >= kReleaseStalledOutputTicks) {
      s_.flow.release_stuck_output();
      stalled_since = now;
    }
  }
}

void Framing::send_string(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) send_byte(static_cast<uint8_t>(*p));
}

void Framing::send_escaped(const uint8_t* data, size_t length) {
  uint8_t previous = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    if (needs_substitution(b, previous)) {
      send_byte(kSubstitutePrefix);
      send_byte(static_cast<uint8_t>(b ^ kSubstituteFlip));
    } else {
      send_byte(b);
    }
    previous = b;
  }
}

void Framing::send_packet(uint8_t code, const uint8_t* payload, uint16_t length) {
  if (s_.watch.carrier_lost()) return;
  if (s_.totals.tx_error_count != 0 && code != kCodeReadyNoFiles && code != kCodeReadyFiles) {
    send_byte(kFrameEsc);
  }
  send_byte(kStx);
  send_byte(code);
  if (length != 0) {
    uint8_t field[4];
    const uint16_t crc_bytes = s_.options.crc_bytes < 4 ? s_.options.crc_bytes : 4;
    crc_field(payload, length, crc_bytes, field);
    send_escaped(field, crc_bytes);
    send_escaped(payload, length);
  }
  send_byte(kFrameEsc);
}

int Framing::receive_payload(uint8_t* dest, uint16_t max_length) {
  PacketReceiver& r = s_.receiver;
  const uint8_t* frame = r.rx_buffer.data() + r.rx_pos;
  const size_t length = r.rx_len > r.rx_pos ? r.rx_len - r.rx_pos : 0;
  if (max_length == 0) {
    r.rx_pos = r.rx_len;
    return 0;
  }
  uint16_t stored = rx_payload_len;
  const bool good = decode_payload(frame, length, dest, max_length, &stored, s_.options.crc_bytes);
  rx_payload_len = stored;
  r.rx_pos = r.rx_len;
  return good ? 0 : 1;
}

}  // namespace tandro
