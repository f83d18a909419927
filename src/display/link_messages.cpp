#include "display/link_messages.h"

namespace tandro {

void LinkMessages::port_missing(int16_t port_number, const std::string& reason) {
  screen_.print("\r\nFOSSIL driver not present! COM channel: %d\r\n", port_number);
  if (!reason.empty()) screen_.print("%s\r\n", reason.c_str());
}

void LinkMessages::speed_refused(int32_t bps) { screen_.print("Invalid COM speed: %ld\r\n", static_cast<long>(bps)); }

void LinkMessages::carrier_lost() {
  status_.begin_incoming_line();
  screen_.print("Carrier Lost!\r\n");
}

void LinkMessages::operator_abort() {
  status_.begin_incoming_line();
  screen_.print("Control-X abort!\r\n");
}

void LinkMessages::byte_received(uint8_t byte) { screen_.print("(%02x)", byte); }

void LinkMessages::begin_debug_status(bool scrolling) {
  screen_.select_top_window();
  screen_.put(scrolling ? "\r\n" : "\r");
}

void LinkMessages::debug_status(uint16_t tx_pending, uint16_t rx_available, size_t rx_held, uint16_t wait_id,
                                int16_t exit_code) {
  screen_.print("(FOSSIL t:%d r:%d+%d i:%d c:%d) ", tx_pending, rx_available, static_cast<int>(rx_held), wait_id,
                exit_code);
  screen_.clear_to_eol();
}

}  // namespace tandro
