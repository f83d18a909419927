// Which flow control the driver applies, whether CTS is present, and the slow handshake
// that holds the remote off around disk access.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "files/disk_brackets.h"
#include "platform/serial_driver.h"
#include "run/options.h"

namespace tandro {

class ComPort;
class LinkWatch;
class TickClock;

// How long output may stand still, with bytes waiting, before it counts as held by a stray
// XOFF: five times what the transmitter's output limit takes to drain (0.6 s), far longer
// than a remote's real stop around its disk work, and short beside the replies and blocks
// that a noisy line would otherwise hold back for a whole receive or ACK time-out.
inline constexpr uint32_t kStuckOutputTicks = 55;
// Toward a remote of this program (one that agreed any extension, wire/extensions.h), whose
// real stops come only from a full input buffer and end within a fraction of a second, half
// a second: at 1e-4 bit errors a run of 256 KiB meets several XOFFs made by noise, each one
// holding our output, and with it the line, idle.
inline constexpr uint32_t kStuckOutputTicksTandro = 9;

class FlowControl : public DiskBrackets {
 public:
  // `remote_has_replied` tells whether the remote has answered our ready packet: XON/XOFF
  // is only switched on once it has.
  FlowControl(const Options& options, SerialDriver& serial, ComPort& port, TickClock& clock, LinkWatch& watch,
              std::function<bool()> remote_has_replied)
      : options_(options),
        serial_(serial),
        port_(port),
        clock_(clock),
        watch_(watch),
        remote_has_replied_(std::move(remote_has_replied)) {}

  // Computes the flow mask (CTS/RTS when the CTS handshake is on; XON/XOFF when it is on and
  // the remote has replied) and hands it to the driver when it changed.
  void set_flow_control();
  bool cts_present();
  void lower_rts();
  void raise_rts();
  // The brackets around every disk access; they nest, and only the outermost acts.
  void begin_disk_io(uint16_t number) override;
  void end_disk_io(uint16_t number) override;
  // Output that has stood still for kStuckOutputTicks is most likely held by an XOFF that
  // noise made out of some other byte, which no XON will ever follow: switching XON/XOFF off
  // for a moment lets the driver send again. A real stop by the remote simply comes again.
  void release_stuck_output();

  uint16_t disk_depth = 1;  // held at 1 by the start-up until the port is open
  uint8_t last_mask = 0xFF;

 private:
  const Options& options_;
  SerialDriver& serial_;
  ComPort& port_;
  TickClock& clock_;
  LinkWatch& watch_;
  std::function<bool()> remote_has_replied_;
};

}  // namespace tandro
