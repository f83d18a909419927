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

  // The device of COM `port_number` could not be opened; `reason` is the system's, or empty.
  virtual void port_missing(int16_t port_number, const std::string& reason) = 0;
  // A speed that is not in the classic table was asked for.
  virtual void speed_refused(int32_t bps) = 0;
  // The carrier has gone; shown once.
  virtual void carrier_lost() = 0;
  // The operator's fourth Control-X in a row.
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
