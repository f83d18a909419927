#include "platform/key_decoder.h"

#include <string>

#include "platform/cp437.h"

namespace tandro {
namespace {

constexpr uint8_t kEscape = 0x1B;
// The longest CSI we wait for; anything longer is not a key.
constexpr size_t kMaxCsiBytes = 24;

// Extended keys: character 00h, the PC scan code in the high byte.
constexpr uint16_t extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t kHome = extended(0x47), kUp = extended(0x48), kPageUp = extended(0x49);
constexpr uint16_t kLeft = extended(0x4B), kRight = extended(0x4D), kEnd = extended(0x4F);
constexpr uint16_t kDown = extended(0x50), kPageDown = extended(0x51);
constexpr uint16_t kInsert = extended(0x52), kDelete = extended(0x53);
constexpr uint16_t kF11 = extended(0x85), kF12 = extended(0x86);
constexpr uint16_t function_key(int n) {  // F1..F10
  return extended(static_cast<uint8_t>(0x3B + n - 1));
}

// Scan codes of the PC keys, indexed by the character they type (US layout). Control
// characters share the scan code of their letter.
constexpr uint8_t kScan[128] = {
    // 00-1F: Ctrl-@, Ctrl-A..Ctrl-Z, Esc, Ctrl-\, Ctrl-], Ctrl-^, Ctrl-_
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x0E, 0x0F, 0x1C, 0x25, 0x26, 0x1C, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B, 0x07, 0x0C,
    // 20-3F: space ! " # $ % & ' ( ) * + , - . /  0-9 : ; < = > ?
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // 40-5F: @ A-Z [ \ ] ^ _
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // 60-7F: ` a-z { | } ~ DEL
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,
};

// "ESC [ n ~" keys.
uint16_t tilde_key(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

// The letter that ends a CSI or SS3 cursor or function key.
uint16_t letter_key(uint8_t final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return 0;
  }
}

}  // namespace

uint16_t plain_key_code(uint8_t character) {
  if (character == 0x7F) return 0x0E08;  // a terminal's Backspace key
  if (character >= 0x80) return character;
  return static_cast<uint16_t>((kScan[character] << 8) | character);
}

void KeyDecoder::feed(const uint8_t* data, size_t size, int64_t now_ms) {
  if (bytes_.empty()) front_since_ms_ = now_ms;
  last_feed_ms_ = now_ms;
  bytes_.insert(bytes_.end(), data, data + size);
  settle(now_ms);
}

void KeyDecoder::settle(int64_t now_ms) {
  while (!bytes_.empty()) {
    const bool timed_out = now_ms - front_since_ms_ >= kEscapeWaitMs;
    if (!decode_front(timed_out)) return;
  }
}

uint16_t KeyDecoder::next_key() {
  const uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::drop(size_t n) {
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  // Arrival times are not kept per byte; the new front came with the latest read at worst.
  front_since_ms_ = last_feed_ms_;
}

bool KeyDecoder::decode_front(bool timed_out) {
  const uint8_t b = bytes_.front();
  if (b == kEscape) return decode_escape(timed_out);
  if (b >= 0x80) return decode_utf8(timed_out);
  emit(plain_key_code(b));
  drop(1);
  return true;
}

bool KeyDecoder::decode_escape(bool timed_out) {
  const auto lone_escape = [this] {
    emit(plain_key_code(kEscape));
    drop(1);
    return true;
  };
  if (bytes_.size() < 2) return timed_out ? lone_escape() : false;
  const uint8_t kind = bytes_[1];
  if (kind == 'O') {  // SS3: one letter follows
    if (bytes_.size() < 3) return timed_out ? lone_escape() : false;
    const uint16_t key = letter_key(bytes_[2]);
    if (key != 0) emit(key);
    drop(3);
    return true;
  }
  if (kind != '[') return lone_escape();  // Escape, then whatever follows on its own

  if (bytes_.size() >= 3 && bytes_[2] == '[') {  // the Linux console's F1..F5
    if (bytes_.size() < 4) return timed_out ? lone_escape() : false;
    const uint8_t letter = bytes_[3];
    if (letter >= 'A' && letter <= 'E') emit(function_key(letter - 'A' + 1));
    drop(4);
    return true;
  }
  // CSI: parameter and intermediate bytes 20h-3Fh, then a final byte 40h-7Eh.
  size_t end = 2;
  while (end < bytes_.size() && bytes_[end] >= 0x20 && bytes_[end] <= 0x3F) {
    if (end >= kMaxCsiBytes) {
      drop(end);  // not a key; the rest is taken as typed
      return true;
    }
    ++end;
  }
  if (end == bytes_.size()) return timed_out ? lone_escape() : false;
  const uint8_t final = bytes_[end];
  if (final < 0x40 || final > 0x7E) {  // broken: drop the introducer and go on
    drop(end);
    return true;
  }
  int first_param = 0;
  for (size_t i = 2; i < end && bytes_[i] >= '0' && bytes_[i] <= '9'; ++i) {
    if (first_param < 1000) first_param = first_param * 10 + (bytes_[i] - '0');
  }
  const uint16_t key = final == '~' ? tilde_key(first_param) : letter_key(final);
  if (key != 0) emit(key);
  drop(end + 1);
  return true;
}

bool KeyDecoder::decode_utf8(bool timed_out) {
  const uint8_t lead = bytes_.front();
  size_t length = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    drop(1);  // a stray continuation or an invalid byte
    return true;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= bytes_.size()) {
      if (!timed_out) return false;
      drop(i);
      return true;
    }
    const uint8_t c = bytes_[i];
    if ((c & 0xC0) != 0x80) {
      drop(i);
      return true;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  drop(length);
  if (const std::optional<uint8_t> byte = unicode_to_cp437(cp)) emit(*byte);
  return true;
}

}  // namespace tandro
