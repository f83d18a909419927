/*
 * Chooses the driver's flow mask and holds the remote off while the disk is busy. last_mask
 * remembers what the driver was last given, so an unchanged mask costs no call; disk_depth counts
 * open brackets, so inner ones do nothing. As the depth starts at 1, no bracket acts until it has
 * been brought down to 0.
 */
#include "link/flow_control.h"

#include "link/com_port.h"
#include "link/link_watch.h"
#include "link/tick_clock.h"

namespace tandro {

void FlowControl::set_flow_control() {
  uint8_t mask = 0;
  if (options_.cts_handshake) mask |= kFlowCtsRts;
  if (options_.xon_xoff && remote_has_replied_()) mask |= kFlowXonXoff;
  if (mask == last_mask) return;
  last_mask = mask;
  serial_.set_flow_mask(mask);
}

bool FlowControl::cts_present() {
  if (!options_.cts_handshake) return true;
  return serial_.status().clear_to_send;
}

void FlowControl::release_stuck_output() {
  // 0xFF means no mask has been set yet, although its bits would pass the second test.
  if (last_mask == 0xFF || (last_mask & kFlowMaskXonTxBit) == 0) return;
  serial_.set_flow_mask(static_cast<uint8_t>(last_mask & ~kFlowMaskXonTxBit));
  serial_.set_flow_mask(last_mask);
}

void FlowControl::lower_rts() { serial_.set_rts(false); }
void FlowControl::raise_rts() { serial_.set_rts(true); }

void FlowControl::begin_disk_io(uint16_t number) {
  ++disk_depth;
  if (disk_depth > 1) return;
  if (!options_.slow_handshake) return;
  if (options_.rts_handshake) lower_rts();
  // Wait until the input count has stood still for 2 ticks: the remote has stopped.
  uint16_t count = port_.rx_available();
  uint32_t deadline = clock_.ticks_now() + 2;
  while (clock_.ticks_now() < deadline) {
    const uint16_t c = port_.rx_available();
    if (c != count) {
      count = c;
      deadline = clock_.ticks_now() + 2;
    }
    watch_.wait_service(static_cast<uint16_t>(2000 + number));
  }
}

void FlowControl::end_disk_io(uint16_t) {
  // The test keeps the unsigned count from wrapping to 65535 on an unmatched end.
  if (disk_depth > 0) --disk_depth;
  if (disk_depth > 0) return;
  if (options_.slow_handshake && options_.rts_handshake) raise_rts();
}

}  // namespace tandro
