// Which flow control the driver applies, whether CTS is present, and the slow handshake
// that holds the remote off around disk access.
#pragma once

#include <cstdint>

namespace tandro {

class Session;

class FlowControl {
 public:
  explicit FlowControl(Session& session) : s_(session) {}

  // Computes the flow mask (CTS/RTS when the CTS handshake is on; XON/XOFF when it is on and
  // the remote has replied) and hands it to the driver when it changed.
  void set_flow_control();
  bool cts_present();
  void lower_rts();
  void raise_rts();
  // The brackets around every disk access; they nest, and only the outermost acts.
  void begin_disk_io(uint16_t number);
  void end_disk_io(uint16_t number);
  // Output that has stood still for a whole time-out is most likely held by an XOFF that
  // noise made out of some other byte, which no XON will ever follow: switching XON/XOFF off
  // for a moment lets the driver send again. A real stop by the remote simply comes again.
  void release_stuck_output();

  uint16_t disk_depth = 1;  // held at 1 by the start-up until the port is open
  uint8_t last_mask = 0xFF;

 private:
  Session& s_;
};

}  // namespace tandro
