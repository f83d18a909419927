/*
 * Plays timed keys to one end in virtual time. keys_ stays sorted by due time from next_, the
 * first unread key, so looking at that one key tells whether anything is due. The constructor and
 * press both keep that order.
 */
#include "sim/scripted_keyboard.h"

#include <algorithm>

namespace tandro::sim {

std::vector<Key> control_x_abort(uint32_t at_ms) {
  return std::vector<Key>(4, Key{at_ms, kControlXKey});
}

std::vector<Key> type_text(uint32_t at_ms, std::string_view text, uint32_t gap_ms) {
  std::vector<Key> keys;
  for (char c : text) {
    keys.push_back(Key{at_ms, key_code(c)});
    at_ms += gap_ms;
  }
  return keys;
}

ScriptedKeyboard::ScriptedKeyboard(Scheduler& scheduler, End end, std::vector<Key> keys, KeyboardPresence presence)
    : scheduler_(scheduler), end_(end), keys_(std::move(keys)), presence_(presence) {
  // Stable, so keys with equal times, such as type_text with a gap of 0, keep their typed order.
  std::stable_sort(keys_.begin(), keys_.end(), [](const Key& x, const Key& y) { return x.at_ms < y.at_ms; });
}

bool ScriptedKeyboard::present() {
  scheduler_.check_turn(end_);
  switch (presence_) {
    case KeyboardPresence::always: return true;
    case KeyboardPresence::never: return false;
    case KeyboardPresence::while_keys: return next_ < keys_.size();
  }
  return false;
}

bool ScriptedKeyboard::key_waiting() {
  scheduler_.check_turn(end_);
  // This may yield and move time on, so the test below comes after it.
  scheduler_.note_poll(end_);
  return next_ < keys_.size() && keys_[next_].at_ms <= scheduler_.now_ms();
}

uint16_t ScriptedKeyboard::read_key() {
  scheduler_.check_turn(end_);
  if (next_ >= keys_.size() || keys_[next_].at_ms > scheduler_.now_ms()) return 0;
  return keys_[next_++].code;
}

// No check_turn here: run's hook presses keys on both keyboards from whichever end moved time on.
void ScriptedKeyboard::press(const std::vector<Key>& keys) {
  // Only keys not yet read are reordered; the ones already typed stay where they were.
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  std::stable_sort(keys_.begin() + static_cast<std::ptrdiff_t>(next_), keys_.end(),
                   [](const Key& x, const Key& y) { return x.at_ms < y.at_ms; });
  // Otherwise present() would go on denying a keyboard that now has keys.
  if (presence_ == KeyboardPresence::never) presence_ = KeyboardPresence::while_keys;
}

}  // namespace tandro::sim
