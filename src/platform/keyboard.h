// The operator's keyboard.
//
// Keys are 16-bit codes in the PC keyboard form: the low byte is the character, the high byte
// a scan code. Cursor and function keys are extended keys whose character is 00h. The
// keyboard is never read from the link.
#pragma once

#include <cstdint>

namespace tandro {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // False when there is no keyboard at all (no terminal) or its input has ended: nothing
  // will ever be typed, so nobody may wait for a key.
  virtual bool present() = 0;
  // True when a key is waiting; never blocks.
  virtual bool key_waiting() = 0;
  // The next key. Only called when `key_waiting` said true.
  virtual uint16_t read_key() = 0;
};

inline constexpr uint8_t key_char(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }

}  // namespace tandro
