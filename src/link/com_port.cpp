#include "link/com_port.h"

#include <array>
#include <string>

#include "link/flow_control.h"
#include "link/link_watch.h"
#include "run/program_end.h"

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
  const Options& o = options_;
  if (!o.port_device.empty()) return o.port_device;
  std::string device = "/dev/ttyS" + std::to_string(o.port_number - 1);
  if (auto v = environment_.variable("TANDRO_COM" + std::to_string(o.port_number))) {
    if (!v->empty()) device = *v;
  }
  return o.port_telnet != 0 ? device + "+telnet" : device;
}

void ComPort::open_port() {
  exit_code_.set(0);
  std::string reason;
  const std::string device = device_name();
  if (!serial_.open(device, &reason)) {
    // One line: the -P value, the device it names, and the system's reason.
    const Options& o = options_;
    const std::string value = !o.port_device.empty() ? o.port_device
                              : std::to_string(o.port_number) + (o.port_telnet != 0 ? "+telnet" : "");
    if (reason.compare(0, device.size() + 2, device + ": ") == 0) reason.erase(0, device.size() + 2);
    reports_.port_unusable(value, device, reason);
    throw ProgramEnd{kExitCouldNotStart};
  }
  open_ = true;
  flow_.set_flow_control();
  if (options_.open_speed != 0) set_port_speed(options_.open_speed);
  serial_.purge_output();
  serial_.purge_input();
}

void ComPort::close_port() {
  if (!open_) return;
  serial_.close();
  open_ = false;
}

void ComPort::set_port_speed(int32_t bps) {
  wait_tx_drained();
  // Any speed the device takes; a refusal is reported with the system's reason, and the port
  // keeps its speed.
  if (!serial_.set_speed(bps)) reports_.speed_refused(bps, serial_.speed_error());
}

int32_t ComPort::current_port_speed() {
  const int32_t bps = serial_.speed_bps();
  return bps > 0 ? bps : 19200;
}

uint16_t ComPort::rx_available() {
  const uint32_t n = serial_.rx_available();
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

uint16_t ComPort::tx_pending() {
  const uint32_t n = serial_.tx_pending();
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

void ComPort::wait_tx_drained() {
  // Also ends once the run is being aborted: a line held by a stuck XOFF must not keep an
  // abort waiting.
  while (tx_pending() != 0) {
    if (watch_.carrier_lost() || exit_code_.value() != 0) return;
    watch_.wait_service(101);
  }
}

}  // namespace tandro
