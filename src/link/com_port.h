// The port: the driver operations the rest of the program uses, over a SerialDriver.
//
// `-P n` names COM n, whose device is the environment variable TANDRO_COMn when set, else
// /dev/ttyS<n-1>; a `-P` value that is not a number names the device itself. Any speed the
// device takes can be set; the speed read back is whatever the line really runs at.
#pragma once

#include <cstdint>
#include <string>

#include "link/link_reports.h"
#include "platform/environment.h"
#include "platform/serial_driver.h"
#include "run/exit_code.h"
#include "run/options.h"

namespace tandro {

class FlowControl;
class LinkWatch;

// The classic speed table: 300 to 38400 bps. Returns the line-parameter byte for a speed, or
// 0 when the speed is not in the table.
uint8_t line_parameter_byte(int32_t bps);

class ComPort {
 public:
  ComPort(const Options& options, ExitCode& exit_code, Environment& environment, SerialDriver& serial,
          FlowControl& flow, LinkWatch& watch, LinkReports& reports)
      : options_(options),
        exit_code_(exit_code),
        environment_(environment),
        serial_(serial),
        flow_(flow),
        watch_(watch),
        reports_(reports) {}

  // Sets exit_code to 0, opens the device, applies flow control and the open speed, empties
  // both buffers. A line that cannot be opened: one message and ProgramEnd{1}.
  void open_port();
  void close_port();
  void set_port_speed(int32_t bps);
  int32_t current_port_speed();
  uint16_t rx_available();
  uint16_t tx_pending();
  void wait_tx_drained();

  // The device that `-P` names.
  std::string device_name();
  bool is_open() const { return open_; }
  // True when the line speaks telnet (the driver negotiates and strips its commands).
  bool speaks_telnet() { return serial_.speaks_telnet(); }
  bool paced_by_speed() { return serial_.paced_by_speed(); }

 private:
  const Options& options_;
  ExitCode& exit_code_;
  Environment& environment_;
  SerialDriver& serial_;
  FlowControl& flow_;
  LinkWatch& watch_;
  LinkReports& reports_;
  bool open_ = false;
};

}  // namespace tandro
