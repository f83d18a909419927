// How the link layer's reports look: the port's start-up failures on standard error; the
// carrier and abort messages and the debug trace on the screen and the status lines.
#pragma once

#include "display/screen.h"
#include "display/status_lines.h"
#include "link/link_reports.h"
#include "platform/environment.h"

namespace tandro {

class LinkMessages final : public LinkReports {
 public:
  LinkMessages(Screen& screen, StatusLines& status, Environment& environment)
      : screen_(screen), status_(status), environment_(environment) {}

  void port_unusable(const std::string& port_value, const std::string& device, const std::string& reason) override;
  void speed_refused(int32_t bps, const std::string& reason) override;
  void carrier_lost() override;
  void operator_abort() override;
  void byte_received(uint8_t byte) override;
  void begin_debug_status(bool scrolling) override;
  void debug_status(uint16_t tx_pending, uint16_t rx_available, size_t rx_held, uint16_t wait_id,
                    int16_t exit_code) override;

 private:
  Screen& screen_;
  StatusLines& status_;
  Environment& environment_;
};

}  // namespace tandro
