#include "link/com_port.h"

#include "session.h"

namespace tandro {

uint8_t line_parameter_byte(int32_t) { return 0; }
void ComPort::open_port() {}
void ComPort::close_port() {}
void ComPort::set_port_speed(int32_t) {}
int32_t ComPort::current_port_speed() { return 38400; }
uint16_t ComPort::rx_available() { return 0; }
uint16_t ComPort::tx_pending() { return 0; }
void ComPort::wait_tx_drained() {}
std::string ComPort::device_name() { return {}; }

}  // namespace tandro
