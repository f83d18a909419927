// Watching the link and the operator: the carrier, Control-X runs from either side, the
// keyboard, idle time and the debug status line.
//
// `read_byte` passes every received byte and counts the remote's Control-X run;
// `wait_service` is called on every pass of every waiting loop; `carrier_lost` is the one
// carrier test everybody uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "link/link_reports.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/serial_driver.h"
#include "run/exit_code.h"
#include "run/options.h"

#include "wire/packet_codes.h"

namespace tandro {

class ComPort;
class TickClock;

inline constexpr uint8_t kControlD = 0x04;
inline constexpr uint8_t kControlC = 0x03;
inline constexpr uint8_t kEsc = 0x1B;

// What the watch needs from the layers above it; Session wires each to the part that does it.
struct LinkWatchHooks {
  // A key that the watch does not use itself: the chat takes it.
  std::function<void(uint8_t)> chat_key;
  // One byte to the line through the send path (the aborts' ESC ESC and Control-X run).
  std::function<void(uint8_t)> send_byte;
  // Whether the remote's end of batch has come.
  std::function<bool()> remote_batch_done;
  // The bytes the packet receiver holds, for the debug status.
  std::function<size_t()> rx_held;
};

class LinkWatch {
 public:
  // `options` is not const: Control-D cycles its debug level.
  LinkWatch(Options& options, ExitCode& exit_code, SerialDriver& serial, Clock& clock, Keyboard& keyboard,
            ComPort& port, TickClock& ticks, LinkReports& reports, LinkWatchHooks hooks);

  bool carrier_lost();
  // Whether carrier_lost() has found the carrier gone, without looking at the line again.
  bool carrier_latched() const { return carrier_latch_; }
  uint8_t read_byte();
  // Takes up to `max` received bytes at once, without waiting; each must then be passed to
  // note_received, in order, before it is acted on. A run of bytes costs the driver one call.
  size_t take_received(uint8_t* out, size_t max) { return serial_.get_bytes({out, max}); }
  // The per-byte side of reading: the debug trace and the remote's Control-X run.
  void note_received(uint8_t byte);
  void wait_service(uint16_t wait_id);
  void show_debug_status(uint16_t wait_id);
  void abort_transmit();
  // The operator's abort (four Control-X, Control-C, SIGTERM): the message, exit code 1,
  // our output purged and the remote told with a Control-X run.
  void operator_abort();

  // Whether a Control-X run has come from the remote, and whether its first one came after
  // its end of batch: it is then closing a finished run, not aborting one (which sends its
  // run first and its end of batch after). Recorded whatever the exit code stood at, so that
  // a run read after the carrier was found gone is judged like any other.
  bool remote_sent_control_x_run = false;
  bool remote_closed_after_batch = false;

 private:
  void give_up_idle_time();

  Options& options_;
  ExitCode& exit_code_;
  SerialDriver& serial_;
  Clock& clock_;
  Keyboard& keyboard_;
  ComPort& port_;
  TickClock& ticks_;
  LinkReports& reports_;
  LinkWatchHooks hooks_;
  bool carrier_latch_ = false;
  uint8_t last_rx_byte_ = 0;
  uint16_t rx_cx_run_ = 0;
  uint16_t last_key_ = 0;
  uint16_t key_cx_run_ = 0;
  uint32_t service_deadline_ = 0;
};

}  // namespace tandro
