#include "link/com_port.h"

#include <array>
#include <string>

#include "driver/program_end.h"
#include "session.h"

namespace tandro {
namespace {

struct SpeedEntry {
  int32_t bps;
  uint8_t parameter;  // top three bits: the speed code; low five: 8 data bits, no parity, 1 stop
};

constexpr std::array<SpeedEntry, 8> kSpeeds{{
    {300, 0x43}, {600, 0x63}, {1200, 0x83}, {2400, 0xA3},
    {4800, 0xC3}, {9600, 0xE3}, {19200, 0x03}, {38400, 0x23},
}};

}  // namespace

uint8_t line_parameter_byte(int32_t bps) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.bps == bps) return e.parameter;
  }
  return 0;
}

std::string ComPort::device_name() {
  const Options& o = s_.options;
  if (!o.port_device.empty()) return o.port_device;
  if (auto v = s_.platform.environment.variable("TANDRO_COM" + std::to_string(o.port_number))) {
    if (!v->empty()) return *v;
  }
  return "/dev/ttyS" + std::to_string(o.port_number - 1);
}

void ComPort::open_port() {
  s_.main.exit_code = 0;
  std::string reason;
  if (!s_.platform.serial.open(device_name(), &reason)) {
    s_.screen.print("\r\nFOSSIL driver not present! COM channel: %d\r\n", s_.options.port_number);
    if (!reason.empty()) s_.screen.print("%s\r\n", reason.c_str());
    throw ProgramEnd{kExitLocalAbort};
  }
  open_ = true;
  s_.flow.set_flow_control();
  if (s_.options.open_speed != 0) set_port_speed(s_.options.open_speed);
  s_.platform.serial.purge_output();
  s_.platform.serial.purge_input();
}

void ComPort::close_port() {
  if (!open_) return;
  s_.platform.serial.close();
  open_ = false;
}

void ComPort::set_port_speed(int32_t bps) {
  wait_tx_drained();
  if (line_parameter_byte(bps) == 0) {
    s_.screen.print("Invalid COM speed: %ld\r\n", static_cast<long>(bps));
    return;
  }
  s_.platform.serial.set_speed(bps);
}

int32_t ComPort::current_port_speed() {
  const int32_t bps = s_.platform.serial.speed_bps();
  return bps > 0 ? bps : 19200;
}

uint16_t ComPort::rx_available() {
  const uint32_t n = s_.platform.serial.rx_available();
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

uint16_t ComPort::tx_pending() {
  const uint32_t n = s_.platform.serial.tx_pending();
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

void ComPort::wait_tx_drained() {
  // Also ends once the run is being aborted: a line held by a stuck XOFF must not keep an
  // abort waiting.
  while (tx_pending() != 0) {
    if (s_.watch.carrier_lost() || s_.main.exit_code != 0) return;
    s_.watch.wait_service(101);
  }
}

}  // namespace tandro
