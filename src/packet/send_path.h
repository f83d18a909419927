// The send path: everything this end puts on the line goes through here.
//
// A packet goes as the frame that wire/frame.h encodes, with the resync ESC in front once
// the outgoing side has shown an error for the current file (except before a ready
// packet); the wake-up string, the CR after a ready packet and Control-X runs go as bare
// bytes. The bytes reach the driver in runs, as many at a time as its buffer takes. At
// debug level 3 every byte is shown as "{%02x}" as it goes, one at a time.
//
// A full driver normally drains at line speed. One held by an XOFF that noise made is
// released after a receive time-out without progress, and once the run is ending (an
// abort, a fatal time-out) a byte the line will not take within a short wait is dropped,
// so no write ever waits for good. After a carrier loss nothing more is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/frame.h"

namespace tandro {

struct BatchTotals;
class ComPort;
class ExitCode;
class FlowControl;
class LinkWatch;
struct Options;
class Screen;
class SerialDriver;
class TickClock;

// A full driver that has taken nothing for this long is released from a stuck XOFF; once
// the run is ending, after the shorter wait, the byte is dropped.
inline constexpr uint32_t kReleaseStalledOutputTicks = 400;
inline constexpr uint32_t kGiveUpWhenEndingTicks = 36;
// The wait for room in the driver, as the debug status line shows it.
inline constexpr uint16_t kWaitSendByte = 104;

class SendPath {
 public:
  // The parts the send path uses.
  struct Parts {
    const Options& options;
    const ExitCode& exit_code;
    const BatchTotals& totals;  // whether the outgoing side has shown an error
    SerialDriver& serial;
    ComPort& port;
    FlowControl& flow;
    LinkWatch& watch;
    TickClock& clock;
    Screen& screen;
  };

  explicit SendPath(const Parts& parts) : s_(parts) {}

  // Hands one byte to the driver, waiting while it is full; drops it once the carrier is lost.
  void send_byte(uint8_t value);
  void send_string(const char* text);
  // The CRC runs from `crc_start`: kCrc32Init but for a bound data packet (wire/data_packet.h).
  void send_packet(uint8_t code, const uint8_t* payload = nullptr, uint16_t length = 0,
                   uint32_t crc_start = kCrc32Init);
  // A data packet with parity at `level` after its payload (wire/fec.h).
  void send_packet_with_parity(uint8_t code, const uint8_t* payload, uint16_t length, uint32_t crc_start,
                               const FecCodec& codec, size_t level);
  // Every byte handed to the driver so far.
  uint64_t bytes_handed() const { return bytes_handed_; }

 private:
  // Hands a run of bytes to the driver, waiting for room as send_byte does.
  void send_run(const uint8_t* data, size_t length);
  // Waits until the driver takes `value`, after it refused it once.
  void put_waiting(uint8_t value);

  Parts s_;
  std::vector<uint8_t> frame_;  // the frame being sent, kept to spare an allocation a packet
  std::vector<uint8_t> covered_;  // the run under parity of a frame with parity
  uint64_t bytes_handed_ = 0;
};

}  // namespace tandro
