// How the link layer's reports look: the port and carrier messages, the operator's abort and
// the debug trace, on the screen and the status lines.
#pragma once

#include "display/screen.h"
#include "display/status_lines.h"
#include "link/link_reports.h"

namespace tandro {

class LinkMessages final : public LinkReports {
 public:
  LinkMessages(Screen& screen, StatusLines& status) : screen_(screen), status_(status) {}

  void port_missing(int16_t port_number, const std::string& reason) override;
  void speed_refused(int32_t bps) override;
  void carrier_lost() override;
  void operator_abort() override;
  void byte_received(uint8_t byte) override;
  void begin_debug_status(bool scrolling) override;
  void debug_status(uint16_t tx_pending, uint16_t rx_available, size_t rx_held, uint16_t wait_id,
                    int16_t exit_code) override;

 private:
  Screen& screen_;
  StatusLines& status_;
};

}  // namespace tandro
