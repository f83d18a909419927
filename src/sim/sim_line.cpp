/*
 * Carries bytes between two ends of a simulated serial line in virtual time. Port calls only
 * change an end's queues and settings; `step_to` advances the clock and does the moving. A byte
 * goes from the transmit queue, as the speed allows, through the fault injector onto the wire, and
 * after the latency into the other end's receive buffer. The fill level of that buffer works back
 * on the sender through RTS or XON/XOFF.
 */
#include "sim/sim_line.h"

#include <algorithm>

namespace tandro::sim {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// Credit is counted in bits x 1000 so that bps x milliseconds needs no division: a byte
// of 10 bits costs 10,000.
constexpr uint64_t kByteCost = 10 * 1000;

// The salt gives each direction a generator of its own, so traffic one way does not shift the
// faults drawn the other way. A salt of 0 would leave the seed unmixed; the caller starts at 1.
uint64_t derive_seed(uint64_t seed, uint64_t salt) {
  uint64_t s = seed ^ (salt * 0xD1B54A32D192ED03ull);
  return splitmix64(s);
}

// For a capacity of 100 the marks are 75 and 50. The gap keeps flow control from switching on
// every byte around a single mark.
size_t high_water(size_t capacity) { return capacity - capacity / 4; }
size_t low_water(size_t capacity) { return capacity / 2; }

}  // namespace

SimLine::SimLine(const LineConfig& config, uint64_t seed) : config_(config) {
  for (End e : {End::a, End::b}) {
    EndState& s = end(e);
    s.config = config_.end(e);
    s.bps = config_.bps > 0 ? config_.bps : 1;
    dirs_[index_of(e)] =
        std::make_unique<Direction>(config_.from(e), e, derive_seed(seed, 1 + static_cast<uint64_t>(index_of(e))), log_,
                                    config_.faults_end_at_ms);
    ports_[index_of(e)] = std::make_unique<SimPort>(*this, e);
  }
}

void SimLine::touch(End e) {
  if (scheduler_ == nullptr) return;
  scheduler_->check_turn(e);
  scheduler_->note_poll(e);
}

void SimLine::progress(End e) {
  if (scheduler_ != nullptr) scheduler_->note_progress(e);
}

// An end loses carrier when the other end hangs up, not through its own hang-up.
bool SimLine::carrier(End e) const { return carrier_ && !end(other(e)).hung_up; }

// The sender's CTS is the receiver's RTS: the program's setting, the automatic one and the
// injected fault must all allow it.
bool SimLine::cts_for(const Direction& d) const {
  const EndState& r = end(other(d.sender));
  return r.program_rts && !r.auto_rts_low && !d.cts_low;
}

bool SimLine::clear_to_send(End e) const { return cts_for(dir(e)); }

bool SimLine::rts(End e) const { return end(e).program_rts && !end(e).auto_rts_low; }

bool SimLine::held(const Direction& d) const {
  const EndState& s = end(d.sender);
  // A stall holds the sender whatever its flow mask says; the other two holds count only if the
  // mask enables them.
  if (d.stalled) return true;
  if ((s.mask & kFlowMaskCtsRtsBit) != 0 && !cts_for(d)) return true;
  return (s.mask & kFlowMaskXonTxBit) != 0 && s.held_by_xoff;
}

bool SimLine::held(End sender) const { return held(dir(sender)); }

void SimLine::log_line_event(FaultKind kind) {
  log_.push_back(FaultRecord{now_ms_, Dir::both, kind, dir(End::a).injector.offset(), 0});
}

void SimLine::drop_carrier() {
  if (!carrier_) return;
  carrier_ = false;
  log_line_event(FaultKind::carrier_drop);
  // What has already arrived by now is in; whatever is still on its way is gone with the
  // carrier.
  for (auto& d : dirs_) {
    deliver_due(*d);
    d->in_flight.clear();
  }
}

// Drops only what has not been sent: bytes on the wire still travel, and bytes already received
// can still be read. The guard makes repeated calls harmless, which `step_to` relies on.
void SimLine::hang_up(End e) {
  EndState& s = end(e);
  if (s.hung_up) return;
  s.hung_up = true;
  Direction& d = dir(e);
  d.injector.record(now_ms_, FaultKind::hang_up, d.injector.offset(), 0);
  d.counters.into_void += s.tx.size() + s.priority.size();
  s.tx.clear();
  s.tx_queued_ms.clear();
  s.priority.clear();
}

LineTrace SimLine::take_trace(End sender) {
  const EndState& s = end(sender);
  LineTrace trace = std::move(dir(sender).trace);
  // Priority bytes come first because `move` would have sent them first.
  trace.unsent = s.priority + std::string(s.tx.begin(), s.tx.end());
  return trace;
}

void SimLine::hang_up_when_drained(End e) { end(e).hang_up_when_drained = true; }

// Between the two marks nothing changes, so the last decision stands until the level crosses the
// opposite mark.
void SimLine::update_flow(End receiver) {
  EndState& r = end(receiver);
  const size_t level = r.rx.size();
  const size_t capacity = r.config.rx_buffer;
  if ((r.mask & kFlowMaskCtsRtsBit) != 0) {
    if (level >= high_water(capacity)) {
      r.auto_rts_low = true;
    } else if (level <= low_water(capacity)) {
      r.auto_rts_low = false;
    }
  } else {
    // Without this, RTS lowered automatically would stay low after the program turns that mode
    // off.
    r.auto_rts_low = false;
  }
  if ((r.mask & kFlowMaskXonRxBit) != 0) {
    // The XOFF travels on the receiver's own sending direction but is counted on the direction it
    // holds.
    DirectionCounters& held_way = dir(other(receiver)).counters;
    if (!r.xoff_sent && level >= high_water(capacity)) {
      r.priority.push_back(static_cast<char>(kXoff));
      r.xoff_sent = true;
      ++held_way.xoff_sent;
    } else if (r.xoff_sent && level <= low_water(capacity)) {
      r.priority.push_back(static_cast<char>(kXon));
      r.xoff_sent = false;
      ++held_way.xon_sent;
    }
  } else {
    r.xoff_sent = false;
  }
}

void SimLine::deliver(Direction& d, uint8_t byte) {
  const End receiver = other(d.sender);
  EndState& r = end(receiver);
  Fate fate;
  // The order of the cases matters: flow characters are taken before the room check, so they work
  // even when the receive buffer is full. Each arrival gets exactly one fate, so lost, flow, kept
  // and overrun add up to `arrived`.
  if (r.hung_up) {
    fate = Fate::lost;
    ++d.counters.lost;
  } else if ((r.mask & kFlowMaskXonTxBit) != 0 && (byte == kXoff || byte == kXon)) {
    r.held_by_xoff = byte == kXoff;
    fate = Fate::flow;
    ++d.counters.flow;
  } else if (r.rx.size() < r.config.rx_buffer) {
    r.rx.push_back(byte);
    fate = Fate::kept;
    ++d.counters.kept;
  } else {
    fate = Fate::overrun;
    ++d.counters.overrun;
  }
  ++d.counters.arrived;
  if (config_.trace) d.trace.arrived.push_back(TraceByte{now_ms_, byte, fate});
  if (fate == Fate::kept) update_flow(receiver);
}

void SimLine::deliver_due(Direction& d) {
  // Looking at the front is enough: every byte gets the same latency, so the queue is in arrival
  // order.
  while (!d.in_flight.empty() && d.in_flight.front().first <= now_ms_) {
    const uint8_t byte = d.in_flight.front().second;
    d.in_flight.pop_front();
    deliver(d, byte);
  }
}

void SimLine::push_on_wire(Direction& d, const std::string& bytes) {
  for (char c : bytes) d.in_flight.emplace_back(now_ms_ + config_.latency_ms, static_cast<uint8_t>(c));
}

void SimLine::direction_events(Direction& d) {
  const Faults& f = faults_of(d.sender);
  const bool healed = now_ms_ >= config_.faults_end_at_ms;
  if (f.inject_xoff_at_ms && !d.xoff_injected && !healed && now_ms_ >= *f.inject_xoff_at_ms) {
    d.xoff_injected = true;
    d.injector.record(now_ms_, FaultKind::xoff_injected, d.injector.offset(), kXoff);
    // Handed straight to the receiver, past the wire and its latency.
    deliver(d, kXoff);
  }
  // When the faults end, a stall still running ends with them and its end is recorded. The CTS
  // fault below works the same way.
  const bool stalled = !healed && f.stall.contains(now_ms_);
  if (stalled != d.stalled) {
    d.stalled = stalled;
    d.injector.record(now_ms_, stalled ? FaultKind::stall_start : FaultKind::stall_end, d.injector.offset(), 0);
  }
  const bool cts_low = !healed && f.cts_low.contains(now_ms_);
  if (cts_low != d.cts_low) {
    d.cts_low = cts_low;
    d.injector.record(now_ms_, cts_low ? FaultKind::cts_low_start : FaultKind::cts_low_end, d.injector.offset(), 0);
  }
}

void SimLine::move(Direction& d, uint32_t dt_ms) {
  EndState& s = end(d.sender);
  const Faults& f = faults_of(d.sender);
  // At 9600 bps a step of 10 ms adds 96,000: nine bytes go out and 6,000 stays for the next step,
  // so short steps lose no speed.
  d.credit += static_cast<uint64_t>(s.bps) * dt_ms;
  bool live = carrier_ && !s.hung_up;
  while (d.credit >= kByteCost) {
    uint8_t byte;
    uint32_t queued_ms = now_ms_;
    // Priority bytes skip the check for holds, so an end that is itself held can still send the
    // XON that releases the other.
    if (!s.priority.empty()) {
      byte = static_cast<uint8_t>(s.priority.front());
      s.priority.erase(0, 1);
    } else if (!s.tx.empty() && (!live || !held(d))) {
      byte = s.tx.front();
      s.tx.pop_front();
      queued_ms = s.tx_queued_ms.front();
      s.tx_queued_ms.pop_front();
    } else {
      break;
    }
    d.credit -= kByteCost;
    if (!live) {
      ++d.counters.into_void;
      continue;
    }
    // Recorded before the injector, so the trace shows what was sent, not what the faults made of
    // it.
    if (config_.trace) d.trace.sent.push_back(TraceByte{now_ms_, byte, Fate::kept, queued_ms});
    ++d.counters.on_wire;
    d.scratch.clear();
    d.injector.feed(byte, now_ms_, d.scratch);
    push_on_wire(d, d.scratch);
    // This byte is already on the wire: with zero latency it still arrives, otherwise it is lost
    // with the carrier. Clearing `live` sends the rest of this step's bytes into the void.
    if (f.carrier_drop_after_bytes && d.counters.on_wire == *f.carrier_drop_after_bytes &&
        now_ms_ < config_.faults_end_at_ms) {
      drop_carrier();
      live = false;
    }
  }
  const bool idle = s.priority.empty() && (s.tx.empty() || (live && held(d)));
  // An idle line banks at most one byte's time: the next byte may start at once, but a
  // quiet second does not buy a burst faster than the line.
  if (idle) d.credit = std::min(d.credit, kByteCost);
  // With nothing left to push them out, bytes held by the injector would otherwise stay there.
  if (live && s.tx.empty() && s.priority.empty() && d.injector.holding()) {
    d.scratch.clear();
    d.injector.flush(now_ms_, d.scratch);
    push_on_wire(d, d.scratch);
  }
}

void SimLine::step_to(uint32_t now_ms) {
  if (now_ms <= now_ms_) return;
  const uint32_t dt = now_ms - now_ms_;
  now_ms_ = now_ms;

  if (config_.carrier_drop_at_ms && now_ms_ >= *config_.carrier_drop_at_ms && now_ms_ < config_.faults_end_at_ms) {
    drop_carrier();
  }
  for (End e : {End::a, End::b}) {
    const auto& at = end(e).config.hang_up_at_ms;
    if (at && now_ms_ >= *at) hang_up(e);
  }
  for (auto& d : dirs_) {
    // Faults are brought up to date first, so `move` sees the current stall and CTS state.
    direction_events(*d);
    deliver_due(*d);
  }
  // The programs have read since the last step: buffers that emptied release the sender.
  update_flow(End::a);
  update_flow(End::b);
  for (auto& d : dirs_) move(*d, dt);
  // A second delivery lets bytes sent with zero latency arrive within the same step.
  for (auto& d : dirs_) deliver_due(*d);
  for (End e : {End::a, End::b}) {
    const EndState& s = end(e);
    const Direction& d = dir(e);
    // Drained includes the wire and the injector, not just the queues. The request stays set, so
    // later steps call `hang_up` again.
    if (s.hang_up_when_drained && s.tx.empty() && s.priority.empty() && d.in_flight.empty() &&
        !d.injector.holding()) {
      hang_up(e);
    }
  }
}

// The driver calls.

bool SimPort::open(const std::string& device, std::string* reason) {
  line_.touch(end_);
  SimLine::EndState& s = line_.end(end_);
  s.device = device;
  if (!s.config.driver_present) {
    if (reason != nullptr) *reason = device + ": no such device on the simulated line";
    return false;
  }
  s.opened = true;
  return true;
}

void SimPort::close() {
  line_.touch(end_);
  line_.end(end_).opened = false;
}

bool SimPort::set_speed(int32_t bps) {
  line_.touch(end_);
  if (bps <= 0) return false;
  // The next step reckons its whole duration at the new speed.
  line_.end(end_).bps = bps;
  return true;
}

int32_t SimPort::speed_bps() {
  line_.touch(end_);
  return line_.end(end_).bps;
}

uint32_t SimPort::rx_available() {
  line_.touch(end_);
  return static_cast<uint32_t>(line_.end(end_).rx.size());
}

uint32_t SimPort::tx_pending() {
  line_.touch(end_);
  // Queued XON/XOFF bytes and bytes on the wire are not counted.
  return static_cast<uint32_t>(line_.end(end_).tx.size());
}

bool SimPort::put(uint8_t byte) {
  line_.touch(end_);
  SimLine::EndState& s = line_.end(end_);
  DirectionCounters& c = line_.dir(end_).counters;
  if (s.tx.size() >= s.config.tx_buffer) {
    // A refusal is not progress; only an accepted byte is reported as such.
    ++c.put_refused;
    return false;
  }
  s.tx.push_back(byte);
  // Runs parallel to `tx`: wherever one is pushed, popped or cleared, the other must be too.
  s.tx_queued_ms.push_back(line_.now_ms());
  ++c.put;
  line_.progress(end_);
  return true;
}

// Stops at the first refusal, which `put` counts, and returns how many bytes were taken.
size_t SimPort::put_bytes(std::span<const uint8_t> bytes) {
  // Byte by byte as put would take them, so the line sees the same calls in the same order.
  size_t n = 0;
  while (n < bytes.size() && SimPort::put(bytes[n])) ++n;
  return n;
}

std::optional<uint8_t> SimPort::get() {
  line_.touch(end_);
  SimLine::EndState& s = line_.end(end_);
  if (s.rx.empty()) return std::nullopt;
  const uint8_t byte = s.rx.front();
  // The freed room affects flow control only at the next step.
  s.rx.pop_front();
  line_.progress(end_);
  return byte;
}

ModemStatus SimPort::status() {
  line_.touch(end_);
  return ModemStatus{line_.carrier(end_), line_.clear_to_send(end_)};
}

void SimPort::purge_output() {
  line_.touch(end_);
  SimLine::EndState& s = line_.end(end_);
  // The priority bytes are kept, so a pending XON still reaches the other end.
  line_.dir(end_).counters.purged_tx += s.tx.size();
  s.tx.clear();
  s.tx_queued_ms.clear();
}

void SimPort::purge_input() {
  line_.touch(end_);
  SimLine::EndState& s = line_.end(end_);
  // Counted on the other end's direction, the one these bytes came along.
  line_.dir(other(end_)).counters.purged_rx += s.rx.size();
  s.rx.clear();
}

void SimPort::set_flow_mask(uint8_t mask) {
  line_.touch(end_);
  SimLine::EndState& s = line_.end(end_);
  s.mask = mask;
  // Otherwise an old XOFF would hold the sender again as soon as the bit was set once more.
  if ((mask & kFlowMaskXonTxBit) == 0) s.held_by_xoff = false;
}

void SimPort::set_rts(bool on) {
  line_.touch(end_);
  line_.end(end_).program_rts = on;
}

}  // namespace tandro::sim
