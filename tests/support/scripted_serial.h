// A scripted serial line for tests: the receive side is a queue the test fills, the transmit
// side records every byte, and every call that changes the line is recorded too.
//
//   fake::ScriptedSerial line;
//   line.speed = 2400;                        // what speed_bps reports (set_speed changes it)
//   line.queue(encode_frame('Z', nullptr, 0, false));
//   ... the program polls, reads and sends ...
//   EXPECT_EQ(line.sent, expected_bytes);
//
// The fields are the whole configuration, so each test says what its line is like:
// `modem` is what status() reports (carrier false and hung_up true for a line that is gone),
// `pending` what tx_pending() reports, `purge_input_clears` whether purge_input empties the
// receive queue. `arrive_late` holds bytes that come in when the status is next read (as a
// remote's last bytes land while the program looks at the modem lines), and `peer`, when
// set, is called each time the program asks how much has arrived, so a scripted remote can
// answer what was sent so far; it is not called again from inside itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_driver.h"

namespace tandro::fake {

class ScriptedSerial final : public SerialDriver {
 public:
  bool open(const std::string&, std::string*) override { return true; }
  void close() override {}
  bool set_speed(int32_t bps) override {
    if (!speed_ok) return false;
    speed = bps;
    return true;
  }
  std::string speed_error() const override { return speed_ok ? std::string() : speed_reason; }
  int32_t speed_bps() override { return speed; }
  uint32_t rx_available() override {
    if (peer && !in_peer_) {
      in_peer_ = true;
      peer(*this);
      in_peer_ = false;
    }
    return static_cast<uint32_t>(rx.size());
  }
  uint32_t tx_pending() override { return pending; }
  bool speaks_telnet() override { return telnet; }
  bool put(uint8_t byte) override {
    sent.push_back(byte);
    return true;
  }
  std::optional<uint8_t> get() override {
    if (rx.empty()) return std::nullopt;
    const uint8_t b = rx.front();
    rx.pop_front();
    return b;
  }
  ModemStatus status() override {
    rx.insert(rx.end(), arrive_late.begin(), arrive_late.end());
    arrive_late.clear();
    return modem;
  }
  void purge_output() override { ++output_purges; }
  void purge_input() override {
    ++input_purges;
    if (purge_input_clears) rx.clear();
  }
  void set_flow_mask(uint8_t mask) override { masks.push_back(mask); }
  void set_rts(bool on) override { rts.push_back(on); }

  // Bytes onto the receive queue.
  void queue(const std::vector<uint8_t>& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }

  // The line as configured.
  int32_t speed = 38400;
  // set_speed refuses every speed, giving this reason, while speed_ok is false.
  bool speed_ok = true;
  std::string speed_reason = "Invalid argument";
  ModemStatus modem;
  uint32_t pending = 0;
  bool telnet = false;  // what speaks_telnet() reports
  bool purge_input_clears = false;
  std::function<void(ScriptedSerial&)> peer;

  // The receive side.
  std::deque<uint8_t> rx;
  std::deque<uint8_t> arrive_late;

  // What the program did to the line.
  std::vector<uint8_t> sent;
  std::vector<uint8_t> masks;  // every set_flow_mask, in order
  std::vector<bool> rts;       // every set_rts, in order
  int output_purges = 0;
  int input_purges = 0;

 private:
  bool in_peer_ = false;
};

}  // namespace tandro::fake
