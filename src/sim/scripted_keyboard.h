// A keyboard that types a script: each key becomes available at its virtual time.
//
// Keys wait in time order (keys given for the same time keep their order). `present`
// follows the presence setting: by default it is true while keys remain to be typed, so a
// program that waits for a key only when someone can type one sees the operator leave once
// the script is done. `press` adds keys during a run (the runner's Control-X stop).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "sim/scheduler.h"

namespace tandro::sim {

struct Key {
  uint32_t at_ms;
  uint16_t code;
};

// Control-X as the keyboard gives it (scan code 2Dh), and the plain code of a character.
inline constexpr uint16_t kControlXKey = 0x2D18;
inline constexpr uint16_t kControlDKey = 0x2004;
constexpr uint16_t key_code(char c) { return static_cast<uint8_t>(c); }

// Four Control-X at a time: the operator's abort.
std::vector<Key> control_x_abort(uint32_t at_ms);
// The characters of text, one every gap_ms from at_ms.
std::vector<Key> type_text(uint32_t at_ms, std::string_view text, uint32_t gap_ms = 100);

enum class KeyboardPresence : uint8_t { while_keys, always, never };

class ScriptedKeyboard final : public Keyboard {
 public:
  ScriptedKeyboard(Scheduler& scheduler, End end, std::vector<Key> keys,
                   KeyboardPresence presence = KeyboardPresence::while_keys);

  bool present() override;
  bool key_waiting() override;
  uint16_t read_key() override;

  // Adds keys; they keep time order with the rest. The keyboard counts as present from now
  // on, so that a program that listens only to a present keyboard hears them.
  void press(const std::vector<Key>& keys);
  size_t keys_read() const { return next_; }
  size_t keys_left() const { return keys_.size() - next_; }

 private:
  Scheduler& scheduler_;
  End end_;
  std::vector<Key> keys_;
  size_t next_ = 0;
  KeyboardPresence presence_;
};

}  // namespace tandro::sim
