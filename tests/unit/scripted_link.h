// A Session on fakes with a scripted line: the driver records every byte sent and hands out
// the bytes a test queued as received. For tests of the link, the packet receiver and the
// handlers that answer over the line.
//
//   LinkFixture f;
//   f.receive(encode_frame('Z', nullptr, 0, false));
//   f.s.receiver.poll_receive();
//   EXPECT_TRUE(f.s.completion.remote_batch_done);
#pragma once

#include <deque>
#include <initializer_list>
#include <vector>

#include "fake_platform.h"

namespace tandro {

// A driver that records what was sent and hands out scripted received bytes.
class ScriptedSerial final : public SerialDriver {
 public:
  bool open(const std::string&, std::string*) override { return true; }
  void close() override {}
  bool set_speed(int32_t) override { return true; }
  int32_t speed_bps() override { return 2400; }
  uint32_t rx_available() override { return static_cast<uint32_t>(rx.size()); }
  uint32_t tx_pending() override { return 0; }
  bool put(uint8_t b) override {
    sent.push_back(b);
    return true;
  }
  std::optional<uint8_t> get() override {
    if (rx.empty()) return std::nullopt;
    uint8_t b = rx.front();
    rx.pop_front();
    return b;
  }
  ModemStatus status() override {
    rx.insert(rx.end(), arrive_late.begin(), arrive_late.end());
    arrive_late.clear();
    return st;
  }
  void purge_output() override { ++purges; }
  void purge_input() override {}
  void set_flow_mask(uint8_t mask) override { masks.push_back(mask); }
  void set_rts(bool on) override { rts.push_back(on); }

  std::deque<uint8_t> rx;
  std::deque<uint8_t> arrive_late;  // bytes that come in as the line's status is next read
  std::vector<uint8_t> sent;
  std::vector<uint8_t> masks;
  std::vector<bool> rts;
  ModemStatus st;
  int purges = 0;
};

struct LinkFixture {
  fake::FakePlatform fakes;
  ScriptedSerial serial;
  Platform platform{serial, fakes.clock, fakes.keyboard, fakes.console, fakes.environment};
  Session s{platform};

  LinkFixture() { s.settings.load_defaults(); }
  void press(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) fakes.keyboard.keys.push_back(k);
    fakes.clock.ticks += 10;  // past the keyboard pacing
    s.watch.wait_service(1);
  }
  const std::string& text() { return fakes.console.text; }
  void receive(const std::vector<uint8_t>& bytes) { serial.rx.insert(serial.rx.end(), bytes.begin(), bytes.end()); }
};

}  // namespace tandro
