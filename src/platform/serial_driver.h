// The serial driver seen by the port layer.
//
// This is the whole of what the program needs of a serial line: buffered, non-blocking
// byte transfer in both directions, the buffer counts, the modem lines the protocol looks at
// (carrier detect and clear to send), purges, the flow-control mask and RTS. A driver keeps
// its own transmit and receive buffers and moves bytes to and from the line on its own
// schedule; the caller only ever polls. The real implementation works over a Linux file
// descriptor (a tty, a pty, a socket or a pipe); the simulator provides one end of a
// simulated line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tandro {

// Bits of the flow mask handed to `set_flow_mask` (the values of the classic driver call).
inline constexpr uint8_t kFlowCtsRts = 0xF2;    // bit 1: hardware flow control
inline constexpr uint8_t kFlowXonXoff = 0xF9;   // bits 0 and 3: XON/XOFF both ways
inline constexpr uint8_t kFlowMaskCtsRtsBit = 0x02;
inline constexpr uint8_t kFlowMaskXonTxBit = 0x01;
inline constexpr uint8_t kFlowMaskXonRxBit = 0x08;

struct ModemStatus {
  bool carrier = true;        // DCD; false once the line has hung up in any form
  bool clear_to_send = true;  // CTS
  // The line is gone for good (end of file, hang-up, connection reset, SIGHUP): carrier
  // loss whether or not the program checks DCD. A DCD drop alone leaves this false.
  bool hung_up = false;
};

class SerialDriver {
 public:
  virtual ~SerialDriver() = default;

  // Opens the named device. `device` is a path, "stdio", "fd:N", "tcp:HOST:PORT" or
  // "listen:[ADDR:]PORT". On failure returns false and sets `reason` to one line that
  // names the device and the system's reason.
  virtual bool open(const std::string& device, std::string* reason) = 0;
  // Puts the device back as it was found and releases it. Safe to call twice.
  virtual void close() = 0;

  // Sets the line speed; false when the device cannot take it.
  virtual bool set_speed(int32_t bps) = 0;
  // Why the last `set_speed` failed, in the system's words; empty when it did not fail or
  // there is nothing to say.
  virtual std::string speed_error() const { return {}; }
  // The speed the line runs at, in bits per second; never 0.
  virtual int32_t speed_bps() = 0;

  // Bytes received and not yet read.
  virtual uint32_t rx_available() = 0;
  // Bytes handed to the driver and not yet on the line.
  virtual uint32_t tx_pending() = 0;
  // Offers one byte for transmission without waiting; false when the buffer is full.
  virtual bool put(uint8_t byte) = 0;
  // Offers a run of bytes the same way; returns how many of the first ones were taken,
  // fewer than offered once the buffer is full. Drivers override it to spare a virtual
  // call a byte.
  virtual size_t put_bytes(std::span<const uint8_t> bytes) {
    size_t n = 0;
    while (n < bytes.size() && put(bytes[n])) ++n;
    return n;
  }
  // Takes one received byte at once, or nothing when none is waiting.
  virtual std::optional<uint8_t> get() = 0;
  // Takes up to `out.size()` received bytes at once; returns how many. Drivers override it
  // to spare a virtual call a byte.
  virtual size_t get_bytes(std::span<uint8_t> out) {
    size_t n = 0;
    for (; n < out.size(); ++n) {
      const std::optional<uint8_t> byte = get();
      if (!byte) break;
      out[n] = *byte;
    }
    return n;
  }

  virtual ModemStatus status() = 0;
  virtual void purge_output() = 0;
  virtual void purge_input() = 0;
  // Applies the flow mask: kFlowCtsRts bits for CTS/RTS, kFlowXonXoff bits for XON/XOFF,
  // 0 for none.
  virtual void set_flow_mask(uint8_t mask) = 0;
  virtual void set_rts(bool on) = 0;
  // The line speaks telnet: the driver negotiates and filters it, the data stays plain.
  virtual bool speaks_telnet() { return false; }
  // The line carries bytes no faster than its speed, so the speed tells how long what was
  // written takes to leave even where tx_pending cannot see it (a pty's far end, a USB
  // adapter's buffer). False for a socket or a pipe, whose speed is only nominal.
  virtual bool paced_by_speed() { return true; }
};

}  // namespace tandro
