#include "packet/framing.h"

#include "wire/crc32.h"
#include "session.h"

namespace tandro {

namespace {

void crc_field(const uint8_t* payload, size_t length, uint16_t crc_bytes, uint8_t* field) {
  const uint32_t crc = crc32_block(payload, length);
  for (uint16_t i = 0; i < crc_bytes && i < 4; ++i) field[i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace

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
    if (s_.exit_code.value() != 0 && now - stalled_since >= kGiveUpWhenEndingTicks) return;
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

}  // namespace tandro
