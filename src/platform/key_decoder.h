// Turning the bytes a terminal sends into PC keyboard codes.
//
// A key code is 16 bits: the character in the low byte and a scan code in the high byte.
// Plain characters get the scan code of the PC key that types them (Control-X 2D18h, Enter
// 1C0Dh, Escape 011Bh, 'a' 1E61h); only "the same key gives the same code" matters to the
// program. Backspace arrives as 7Fh or 08h from terminals and becomes 0E08h either way.
// Cursor and function keys arrive as escape sequences (CSI "ESC [ ... final", SS3 "ESC O x",
// and the Linux console's "ESC [ [ A".."E") and become extended keys: character 00h and the
// PC scan code (Up 4800h, F1 3B00h, F12 8600h); modifiers are ignored and unknown sequences
// give no key. An Escape not followed by another byte within kEscapeWaitMs is the Escape
// key itself; an Escape followed by anything else is Escape, then that key. UTF-8 input is
// taken back to its code-page 437 character where there is one (a key with scan code 0),
// and dropped otherwise. Sequences are bounded: an overlong or broken one is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tandro {

inline constexpr int64_t kEscapeWaitMs = 50;

class KeyDecoder {
 public:
  // Bytes read from the terminal at now_ms.
  void feed(const uint8_t* data, size_t size, int64_t now_ms);
  // Decodes what can be decoded at now_ms; an Escape (or a broken UTF-8 lead) that has
  // waited kEscapeWaitMs stops waiting for the rest of its sequence.
  void settle(int64_t now_ms);

  bool has_key() const { return !keys_.empty(); }
  uint16_t next_key();
  // Bytes held back because they may start a sequence.
  bool holding() const { return !bytes_.empty(); }

 private:
  // Tries to decode one key at the front; returns false when more bytes are needed.
  bool decode_front(bool timed_out);
  bool decode_escape(bool timed_out);
  bool decode_utf8(bool timed_out);
  void emit(uint16_t key) { keys_.push_back(key); }
  void drop(size_t n);

  std::deque<uint8_t> bytes_;
  std::deque<uint16_t> keys_;
  int64_t front_since_ms_ = 0;  // when the byte now at the front arrived
  int64_t last_feed_ms_ = 0;
};

// The PC key code for a plain 7-bit character.
uint16_t plain_key_code(uint8_t character);

}  // namespace tandro
