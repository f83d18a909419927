/*
 * Turns packets and strings into driver writes. Both packet senders encode a whole frame into one
 * reused buffer and pass it to send_run, which offers the driver as much as it will take. When the
 * driver refuses a byte, put_waiting retries that byte, so order on the line is kept.
 */
#include "packet/send_path.h"

#include <cstring>
#include <span>

#include "display/batch_totals.h"
#include "display/screen.h"
#include "link/com_port.h"
#include "link/flow_control.h"
#include "link/link_watch.h"
#include "link/tick_clock.h"
#include "platform/serial_driver.h"
#include "run/exit_code.h"
#include "run/options.h"

namespace tandro {

void SendPath::send_byte(uint8_t value) {
  ++bytes_handed_;
  if (s_.options.debug_level > 2) s_.screen.print("{%02x}", value);
  if (s_.serial.put(value)) return;
  put_waiting(value);
}

void SendPath::put_waiting(uint8_t value) {
  uint32_t stalled_since = s_.clock.ticks_now();
  uint16_t pending = s_.port.tx_pending();
  while (!s_.serial.put(value)) {
    s_.watch.wait_service(kWaitSendByte);
    if (s_.watch.carrier_lost()) return;
    const uint32_t now = s_.clock.ticks_now();
    const uint16_t now_pending = s_.port.tx_pending();
    // Progress means the driver's backlog shrank since the previous pass; each such drop restarts
    // the stall period.
    if (now_pending < pending) stalled_since = now;
    pending = now_pending;
    // With an exit code set, 36 ticks without progress end the wait, well before the 400 that
    // would trigger a release.
    if (s_.exit_code.value() != 0 && now - stalled_since >= kGiveUpWhenEndingTicks) return;
    if (now - stalled_since >= kReleaseStalledOutputTicks) {
      s_.flow.release_stuck_output();
      stalled_since = now;
    }
  }
}

void SendPath::send_run(const uint8_t* data, size_t length) {
  // send_byte does its own counting, so this path must return before the bulk count below.
  if (s_.options.debug_level > 2) {
    for (size_t i = 0; i < length; ++i) send_byte(data[i]);
    return;
  }
  bytes_handed_ += length;
  size_t done = 0;
  while (done < length) {
    done += s_.serial.put_bytes(std::span<const uint8_t>(data + done, length - done));
    // If the driver takes 4 of 10 bytes, data[4] waits here and the next bulk write starts at 5;
    // done advances even when that byte is dropped, so the loop ends.
    if (done < length) put_waiting(data[done++]);
  }
}

void SendPath::send_string(const char* text) {
  send_run(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void SendPath::send_packet(uint8_t code, const uint8_t* payload, uint16_t length, uint32_t crc_start) {
  if (s_.watch.carrier_lost()) return;
  const bool resync = s_.totals.tx_error_count != 0 && code != kCodeReadyNoFiles && code != kCodeReadyFiles;
  frame_.clear();
  append_frame(frame_, code, payload, length, resync, s_.options.crc_bytes, crc_start);
  send_run(frame_.data(), frame_.size());
}

void SendPath::send_packet_with_parity(uint8_t code, const uint8_t* payload, uint16_t length, uint32_t crc_start,
                                       const FecCodec& codec, size_t level) {
  if (s_.watch.carrier_lost()) return;
  const bool resync = s_.totals.tx_error_count != 0;
  frame_.clear();
  append_fec_frame(frame_, code, payload, length, resync, s_.options.crc_bytes, crc_start, codec, level, covered_);
  send_run(frame_.data(), frame_.size());
}

}  // namespace tandro
