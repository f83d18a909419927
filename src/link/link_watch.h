// Watching the link and the operator: the carrier, Control-X runs from either side, the
// keyboard, idle time and the debug status line.
//
// `read_byte` passes every received byte and counts the remote's Control-X run;
// `wait_service` is called on every pass of every waiting loop; `carrier_lost` is the one
// carrier test everybody uses.
#pragma once

#include <cstdint>

#include "wire/packet_codes.h"

namespace tandro {

class Session;

inline constexpr uint8_t kControlD = 0x04;
inline constexpr uint8_t kEsc = 0x1B;

class LinkWatch {
 public:
  explicit LinkWatch(Session& session) : s_(session) {}

  bool carrier_lost();
  // Whether carrier_lost() has found the carrier gone, without looking at the line again.
  bool carrier_latched() const { return carrier_latch_; }
  uint8_t read_byte();
  void wait_service(uint16_t wait_id);
  void show_debug_status(uint16_t wait_id);
  void abort_transmit();

  // Whether a Control-X run has come from the remote, and whether its first one came after
  // its end of batch: it is then closing a finished run, not aborting one (which sends its
  // run first and its end of batch after). Recorded whatever the exit code stood at, so that
  // a run read after the carrier was found gone is judged like any other.
  bool remote_sent_control_x_run = false;
  bool remote_closed_after_batch = false;

 private:
  void give_up_idle_time();

  Session& s_;
  bool carrier_latch_ = false;
  uint8_t last_rx_byte_ = 0;
  uint16_t rx_cx_run_ = 0;
  uint16_t last_key_ = 0;
  uint16_t key_cx_run_ = 0;
  uint32_t service_deadline_ = 0;
};

}  // namespace tandro
