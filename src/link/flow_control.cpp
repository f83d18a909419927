#include "link/flow_control.h"

#include "session.h"

namespace tandro {

void FlowControl::set_flow_control() {
  uint8_t mask = 0;
  if (s_.options.cts_handshake) mask |= kFlowCtsRts;
  if (s_.options.xon_xoff && s_.handshake.remote_has_replied()) mask |= kFlowXonXoff;
  if (mask == last_mask) return;
  last_mask = mask;
  s_.platform.serial.set_flow_mask(mask);
}

bool FlowControl::cts_present() {
  if (!s_.options.cts_handshake) return true;
  return s_.platform.serial.status().clear_to_send;
}

void FlowControl::release_stuck_output() {
  if (last_mask == 0xFF || (last_mask & kFlowMaskXonTxBit) == 0) return;
  s_.platform.serial.set_flow_mask(static_cast<uint8_t>(last_mask & ~kFlowMaskXonTxBit));
  s_.platform.serial.set_flow_mask(last_mask);
}

void FlowControl::lower_rts() { s_.platform.serial.set_rts(false); }
void FlowControl::raise_rts() { s_.platform.serial.set_rts(true); }

void FlowControl::begin_disk_io(uint16_t number) {
  ++disk_depth;
  if (disk_depth > 1) return;
  if (!s_.options.slow_handshake) return;
  if (s_.options.rts_handshake) lower_rts();
  // Wait until the input count has stood still for 2 ticks: the remote has stopped.
  uint16_t count = s_.port.rx_available();
  uint32_t deadline = s_.clock.ticks_now() + 2;
  while (s_.clock.ticks_now() < deadline) {
    const uint16_t c = s_.port.rx_available();
    if (c != count) {
      count = c;
      deadline = s_.clock.ticks_now() + 2;
    }
    s_.watch.wait_service(static_cast<uint16_t>(2000 + number));
  }
}

void FlowControl::end_disk_io(uint16_t) {
  if (disk_depth > 0) --disk_depth;
  if (disk_depth > 0) return;
  if (s_.options.slow_handshake && s_.options.rts_handshake) raise_rts();
}

}  // namespace tandro
