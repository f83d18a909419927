#include "display/link_messages.h"

namespace tandro {

void LinkMessages::port_unusable(const std::string& port_value, const std::string& device,
                                 const std::string& reason) {
  // One line where a script or a person reads errors: the -P value, the device it names
  // when that differs, and the system's reason. Names come from the command line, so they
  // are shown with their control characters made visible.
  std::string text = "tandro: -P" + make_printable_line(port_value);
  if (device != port_value) text += " (" + make_printable_line(device) + ")";
  text += ": " + (reason.empty() ? std::string("cannot be opened") : reason) + "\n";
  environment_.write_error(text);
}

void LinkMessages::speed_refused(int32_t bps, const std::string& reason) {
  // The display is not up yet when the open speed is set: standard error.
  std::string text = "tandro: Invalid COM speed: " + std::to_string(bps);
  if (!reason.empty()) text += " (" + reason + ")";
  environment_.write_error(text + "\n");
}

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
