// What the link layer tells the operator. The link decides when something is shown; the
// display implements this and decides how it looks (display/link_messages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tandro {

class LinkReports {
 public:
  virtual ~LinkReports() = default;

  // The line could not be opened: `port_value` is what -P said ("2", "/dev/ttyUSB0",
  // "tcp:host:23"), `device` what it names, `reason` the system's words, or empty. Said
  // where errors go, before the display is up.
  virtual void port_unusable(const std::string& port_value, const std::string& device,
                             const std::string& reason) = 0;
  // The line refused a speed; `reason` is the system's, or empty. The port keeps its speed.
  virtual void speed_refused(int32_t bps, const std::string& reason) = 0;
  // The carrier has gone; shown once.
  virtual void carrier_lost() = 0;
  // The operator's abort: a fourth Control-X in a row, Control-C, SIGINT or SIGTERM.
  virtual void operator_abort() = 0;
  // Debug level 3: every byte received.
  virtual void byte_received(uint8_t byte) = 0;
  // The debug status: where it goes (the Top window, on a new line when `scrolling`) ...
  virtual void begin_debug_status(bool scrolling) = 0;
  // ... and the line itself: the driver's counts, the bytes the packet receiver holds, the
  // wait that asked and the exit code.
  virtual void debug_status(uint16_t tx_pending, uint16_t rx_available, size_t rx_held, uint16_t wait_id,
                            int16_t exit_code) = 0;
};

}  // namespace tandro
