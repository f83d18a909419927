// A Session on fakes with a scripted line at 2400 bps: the line records every byte sent and
// hands out the bytes a test queued as received. For tests of the link, the packet receiver
// and the handlers that answer over the line.
//
//   LinkFixture f;
//   f.receive(encode_frame('Z', nullptr, 0, false));
//   f.s.receiver.poll_receive();
//   EXPECT_TRUE(f.s.completion.remote_batch_done);
#pragma once

#include <initializer_list>
#include <vector>

#include "fake_platform.h"

namespace tandro {

struct LinkFixture {
  fake::FakePlatform fakes;
  fake::ScriptedSerial& serial = fakes.serial;
  Session s{fakes.platform};

  LinkFixture() {
    serial.speed = 2400;
    s.settings.load_defaults();
  }
  void press(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) fakes.keyboard.keys.push_back(k);
    fakes.clock.ticks += 10;  // past the keyboard pacing
    s.watch.wait_service(1);
  }
  const std::string& text() { return fakes.console.text; }
  void receive(const std::vector<uint8_t>& bytes) { serial.queue(bytes); }
};

}  // namespace tandro
