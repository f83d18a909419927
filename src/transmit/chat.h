// Chat between the two operators, in the full-screen display only.
//
// Every key the keyboard service does not use itself comes to `chat_key`: it is echoed in
// the OutGoing Chat window and collected in `chat_line` (at most 79 characters; further keys
// are dropped without an echo until the line has gone). `send_chat_if_due` sends the
// collected text with its NUL in one 'H' packet, at most once every 36 ticks and only once
// the remote has answered our ready packet; the transmitter and the final service loop call
// it whenever the line has room. Received text is shown in the InComing Chat window.
//
// The two chat windows are drawn over the Settings window by the first key or the first
// received text; while they are open the right border of both sits one column to the left in
// the window table (79 instead of 80), so their text areas end a column before the frames.
// An Escape typed or received closes them again and the Settings window is drawn and filled
// anew. The typed text is a stream, not a line: CR is followed by LF, a backspace becomes
// BS, blank, BS (so both screens erase the character), and a space typed after at least
// twenty characters on the line is followed by CR LF, an automatic line break.
//
// Text from the remote is shown safely: CR, LF and BS keep their effect inside the window,
// a bell rings at most once a second, Escape only closes the windows and is never written,
// and every other control character is made visible (^A). The same bell limit applies to
// the local echo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "packet/frame_assembler.h"
#include "wire/packet_codes.h"

namespace tandro {

class Screen;
class SendPath;
class TickClock;

inline constexpr uint32_t kChatIntervalTicks = 36;
inline constexpr size_t kChatLineMax = 79;
static_assert(kChatLineMax + 1 == kChatPayloadMax, "a whole line travels with its NUL");
// Bells closer together than this (about a second) are not rung.
inline constexpr uint32_t kChatBellTicks = 18;
// A space after more than this many characters on a line breaks the line.
inline constexpr int16_t kChatBreakColumn = 20;

class Chat {
 public:
  // The parts chat uses.
  struct Parts {
    Screen& screen;
    TickClock& clock;
    SendPath& framing;
    // True once the remote has answered our ready packet: only then is chat open.
    std::function<bool()> remote_has_replied;
  };

  explicit Chat(Parts parts) : s_(std::move(parts)) {}

  // One typed character (never 00h, 04h or 18h: the keyboard service keeps those).
  void chat_key(uint8_t ch);
  // Sends the collected text when the handshake is complete, the pacing allows and there
  // is any.
  void send_chat_if_due();
  // The handler of 'H': shows the received text, or "???" for a damaged packet.
  void handle_chat_packet(const Frame& frame);

  // One character into the chat line, echoed into the current window; dropped when the
  // line is full.
  void chat_append(uint8_t ch);
  // Shows one received text in the InComing Chat window; each Escape in it closes the chat
  // windows once the text is shown. Nothing in line mode.
  void show_incoming_chat(std::string_view text);
  void open_chat_windows();
  void close_chat_windows();

  // The text typed since the last chat packet (without its NUL).
  const std::string& chat_line() const { return chat_line_; }
  int16_t chat_column() const { return chat_column_; }
  uint32_t chat_next_tick() const { return chat_next_tick_; }

 private:
  // Writes text into the current window: Escape left out, bells thinned to one a second,
  // other control characters made visible when `remote`.
  void render(std::string_view text, bool remote);
  bool bell_allowed();

  Parts s_;
  std::string chat_line_;
  uint32_t chat_next_tick_ = 0;
  int16_t chat_column_ = 0;
  uint32_t last_bell_tick_ = 0;
  bool bell_rung_ = false;
};

}  // namespace tandro
