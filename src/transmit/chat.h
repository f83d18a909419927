// Chat between the two operators: keys the keyboard service does not use itself are
// collected and sent in chat packets ('H') at most every 36 ticks; received text is shown in
// the InComing Chat window. The chat windows open over the Settings window at the first key
// or text and close on Escape from either side. Chat exists only in the full-screen display.
#pragma once

#include <cstdint>
#include <string>

namespace tandro {

class Session;

inline constexpr uint32_t kChatIntervalTicks = 36;
inline constexpr size_t kChatLineMax = 79;

class Chat {
 public:
  explicit Chat(Session& session) : s_(session) {}

  void chat_key(uint8_t ch);
  void send_chat_if_due();
  void handle_chat_packet();

 private:
  Session& s_;
};

}  // namespace tandro
