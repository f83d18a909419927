// A simulated serial line between two ends, each of them a SerialDriver.
//
// Per direction the bytes go: the sender's driver transmit buffer (tx_buffer bytes), then
// the wire, paced at the sender's speed (10 bits a byte; the credit of bits carries over
// between steps, so 9600 bps moves exactly 0.96 bytes a millisecond on average) and delayed
// by the one-way latency, then the receiver's driver input buffer (rx_buffer bytes), which
// overruns (the byte is lost and counted) when it is full. Faults are made on the wire by a
// FaultInjector per direction, on the bytes as they leave the sender's buffer.
//
// Flow control follows the flow mask each end's program sets, as a real driver would:
// - CTS/RTS: an end whose mask has the CTS/RTS bit lowers its RTS on its own when its input
//   buffer is three quarters full and raises it again at half; the sender sees that RTS
//   (together with the one its program sets with set_rts) as its CTS, and when its own mask
//   has the CTS/RTS bit it puts nothing on the wire while CTS is low.
// - XON/XOFF: an end whose mask has the receive bit sends XOFF (13h) at three quarters and
//   XON (11h) at half, ahead of anything in its transmit buffer; an end whose mask has the
//   transmit bit obeys the 13h and 11h it receives and takes them out of the stream.
// The margin of a quarter buffer covers the bytes still on the wire when the sender stops.
//
// The line moves only in `step_to`, which the runner calls whenever virtual time advances;
// the driver calls of the ends only fill and empty the buffers. A carrier drop, at a time,
// after a number of bytes or by `drop_carrier`, is seen by both ends, discards what is on the
// wire, and lets the transmit buffers drain into nothing. An end that hangs up sends nothing
// more, receives nothing more, and its peer sees the carrier drop.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/serial_driver.h"
#include "sim/fault_injector.h"
#include "sim/line_config.h"
#include "sim/line_record.h"
#include "sim/scheduler.h"

namespace tandro::sim {

class SimLine;

// One end of the line, as the program's serial driver.
class SimPort final : public SerialDriver {
 public:
  SimPort(SimLine& line, End end) : line_(line), end_(end) {}

  bool open(const std::string& device, std::string* reason) override;
  void close() override;
  bool set_speed(int32_t bps) override;
  int32_t speed_bps() override;
  uint32_t rx_available() override;
  uint32_t tx_pending() override;
  bool put(uint8_t byte) override;
  size_t put_bytes(std::span<const uint8_t> bytes) override;
  std::optional<uint8_t> get() override;
  ModemStatus status() override;
  void purge_output() override;
  void purge_input() override;
  void set_flow_mask(uint8_t mask) override;
  void set_rts(bool on) override;

 private:
  SimLine& line_;
  End end_;
};

class SimLine {
 public:
  SimLine(const LineConfig& config, uint64_t seed);
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  SimPort& port(End e) { return *ports_[index_of(e)]; }
  // With a scheduler attached, every driver call checks that its end holds the baton and
  // counts towards the yield of a loop that polls only the driver.
  void attach(Scheduler* scheduler) { scheduler_ = scheduler; }

  // Moves everything that is due up to now_ms.
  void step_to(uint32_t now_ms);
  uint32_t now_ms() const { return now_ms_; }

  void drop_carrier();
  void hang_up(End e);
  // Hangs up once everything `e` has sent has left its buffer and the wire.
  void hang_up_when_drained(End e);

  const LineTrace& trace(End sender) const { return dir(sender).trace; }
  // Hands the trace over (the line's own copy is left empty), with what is still unsent.
  LineTrace take_trace(End sender);
  const DirectionCounters& counters(End sender) const { return dir(sender).counters; }
  const FaultLog& faults() const { return log_; }

  // The state of the line, as the ends see it.
  bool carrier(End e) const;
  bool clear_to_send(End e) const;
  // True while the sender's output is held by flow control or a stall.
  bool held(End sender) const;
  bool rts(End e) const;
  bool opened(End e) const { return end(e).opened; }
  const std::string& device(End e) const { return end(e).device; }
  uint8_t flow_mask(End e) const { return end(e).mask; }
  size_t rx_level(End e) const { return end(e).rx.size(); }
  size_t tx_level(End e) const { return end(e).tx.size(); }

 private:
  friend class SimPort;

  struct EndState {
    LineEndConfig config;
    int32_t bps = 0;
    uint8_t mask = 0;
    bool program_rts = true;
    bool auto_rts_low = false;
    bool xoff_sent = false;
    bool held_by_xoff = false;
    bool hung_up = false;
    bool hang_up_when_drained = false;
    bool opened = false;
    std::string device;
    std::deque<uint8_t> tx;
    std::deque<uint32_t> tx_queued_ms;  // when each byte of tx was put
    std::deque<uint8_t> rx;
    std::string priority;  // XON and XOFF the driver sends ahead of its buffer
  };

  struct Direction {
    Direction(const Faults& faults, End from, uint64_t seed, FaultLog& log, uint32_t faults_end_ms)
        : sender(from), injector(faults, dir_from(from), seed, log, counters, faults_end_ms) {}
    End sender;
    LineTrace trace;
    DirectionCounters counters;
    FaultInjector injector;
    std::deque<std::pair<uint32_t, uint8_t>> in_flight;  // arrival time, byte
    uint64_t credit = 0;                                 // bits x 1000 ready to send
    bool xoff_injected = false;
    bool stalled = false;
    bool cts_low = false;
    std::string scratch;
  };

  EndState& end(End e) { return ends_[index_of(e)]; }
  const EndState& end(End e) const { return ends_[index_of(e)]; }
  Direction& dir(End sender) { return *dirs_[index_of(sender)]; }
  const Direction& dir(End sender) const { return *dirs_[index_of(sender)]; }
  const Faults& faults_of(End sender) const { return config_.from(sender); }

  // Every driver call of an end passes here; a byte moved also counts as progress.
  void touch(End e);
  void progress(End e);
  void direction_events(Direction& d);
  void deliver(Direction& d, uint8_t byte);
  void deliver_due(Direction& d);
  void move(Direction& d, uint32_t dt_ms);
  void update_flow(End receiver);
  bool cts_for(const Direction& d) const;
  bool held(const Direction& d) const;
  void push_on_wire(Direction& d, const std::string& bytes);
  void log_line_event(FaultKind kind);

  const LineConfig config_;
  FaultLog log_;
  EndState ends_[2];
  std::unique_ptr<Direction> dirs_[2];
  std::unique_ptr<SimPort> ports_[2];
  Scheduler* scheduler_ = nullptr;
  uint32_t now_ms_ = 0;
  bool carrier_ = true;
};

}  // namespace tandro::sim
