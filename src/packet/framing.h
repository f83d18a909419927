// The send path.
//
// What goes on the line is what wire/frame.h encodes: a packet's frame (with the resync
// ESC once the outgoing side has shown an error for the current file), the bare bytes of
// the wake-up string and of Control-X runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/frame.h"

namespace tandro {

class Session;

// A full driver that has taken nothing for this long is released from a stuck XOFF; once
// the run is ending, after the shorter wait, the byte is dropped.
inline constexpr uint32_t kReleaseStalledOutputTicks = 400;
inline constexpr uint32_t kGiveUpWhenEndingTicks = 36;

class Framing {
 public:
  explicit Framing(Session& session) : s_(session) {}

  // Hands one byte to the driver, waiting while it is full; drops it once the carrier is lost.
  void send_byte(uint8_t value);
  void send_string(const char* text);
  void send_escaped(const uint8_t* data, size_t length);
  void send_packet(uint8_t code, const uint8_t* payload = nullptr, uint16_t length = 0);

 private:
  Session& s_;
};

}  // namespace tandro
