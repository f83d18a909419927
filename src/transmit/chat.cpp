#include "transmit/chat.h"

#include <algorithm>
#include <cstring>

#include "display/screen.h"
#include "link/tick_clock.h"
#include "packet/send_path.h"

namespace tandro {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kSpace = 0x20;

constexpr std::string_view kDamagedText = "???";

}  // namespace

// ---- typing ----

void Chat::chat_key(uint8_t ch) {
  if (!s_.screen.full_screen() || !s_.remote_has_replied()) return;
  open_chat_windows();
  s_.screen.select_window(Window::kOutgoingChat);

  ++chat_column_;
  chat_append(ch);
  switch (ch) {
    case kCr:
      chat_append(kLf);
      chat_column_ = 0;
      break;
    case kBell:
      --chat_column_;
      break;
    case kBackspace:
      // The echo erases the character before; the remote's display does the same with the
      // three characters it receives. The line itself keeps everything.
      chat_append(kSpace);
      chat_append(kBackspace);
      --chat_column_;
      if (chat_column_ != 0) --chat_column_;
      break;
    case kEscape:
      chat_column_ = 0;
      close_chat_windows();
      break;
    case kSpace:
      if (s_.screen.column() == 1) {
        // The space wrapped the line by itself.
        chat_column_ = 0;
      } else if (chat_column_ > kChatBreakColumn) {
        chat_append(kCr);
        chat_append(kLf);
        chat_column_ = 0;
      }
      break;
    default:
      break;
  }
}

void Chat::chat_append(uint8_t ch) {
  if (chat_line_.size() >= kChatLineMax) return;
  chat_line_.push_back(static_cast<char>(ch));
  const char c = static_cast<char>(ch);
  render(std::string_view(&c, 1), false);
}

void Chat::send_chat_if_due() {
  // The transmitter asks on every idle pass, so the cheapest test comes first.
  if (chat_line_.empty()) return;
  if (!s_.remote_has_replied()) return;
  if (!s_.clock.reached(chat_next_tick_)) return;
  chat_next_tick_ = s_.clock.ticks_now() + kChatIntervalTicks;
  // The text travels with its terminating NUL.
  s_.framing.send_packet(kCodeChat, reinterpret_cast<const uint8_t*>(chat_line_.c_str()),
                         static_cast<uint16_t>(chat_line_.size() + 1));
  chat_line_.clear();
}

// ---- receiving ----

void Chat::handle_chat_packet(const Frame& frame) {
  if (!frame.crc_good()) {
    show_incoming_chat(kDamagedText);
    return;
  }
  // Up to the first NUL, and never past what arrived: a sender that left the NUL out (or
  // sent a single byte) still has its text shown.
  const uint8_t* payload = frame.payload.data();
  const size_t received = std::min<size_t>(frame.payload.size(), kChatPayloadMax);
  const auto* end = static_cast<const uint8_t*>(std::memchr(payload, 0, received));
  const size_t length = end != nullptr ? static_cast<size_t>(end - payload) : received;
  show_incoming_chat(std::string_view(reinterpret_cast<const char*>(payload), length));
}

void Chat::show_incoming_chat(std::string_view text) {
  if (!s_.screen.full_screen()) return;
  Screen& screen = s_.screen;
  const Window remembered = screen.current();
  open_chat_windows();
  screen.select_window(Window::kIncomingChat);
  render(text, true);
  for (char c : text) {
    if (static_cast<uint8_t>(c) == kEscape) close_chat_windows();
  }
  screen.select_window(remembered);
}

// ---- the windows ----

void Chat::open_chat_windows() {
  Screen& screen = s_.screen;
  if (screen.chat_open) return;
  screen.select_window(Window::kNone);
  screen.draw_window(Window::kIncomingChat);
  screen.draw_window(Window::kOutgoingChat);
  // The text areas end a column short of the frames just drawn.
  --screen.window(Window::kIncomingChat).right;
  --screen.window(Window::kOutgoingChat).right;
  screen.chat_open = true;
}

void Chat::close_chat_windows() {
  Screen& screen = s_.screen;
  if (!screen.chat_open || !screen.full_screen()) return;
  screen.select_window(Window::kNone);
  screen.draw_window(Window::kSettings);
  ++screen.window(Window::kIncomingChat).right;
  ++screen.window(Window::kOutgoingChat).right;
  screen.chat_open = false;
  screen.show_settings();
}

// ---- output ----

bool Chat::bell_allowed() {
  const uint32_t now = s_.clock.ticks_now();
  if (bell_rung_ && now - last_bell_tick_ < kChatBellTicks) return false;
  bell_rung_ = true;
  last_bell_tick_ = now;
  return true;
}

void Chat::render(std::string_view text, bool remote) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t plain_from = 0;
  auto flush_plain = [&](size_t to) {
    const std::string_view run = text.substr(plain_from, to - plain_from);
    out += remote ? make_printable(run) : std::string(run);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte != kEscape && byte != kBell) continue;
    flush_plain(i);
    plain_from = i + 1;
    // Escape is the closing signal, never a character on the screen; bells are thinned.
    if (byte == kBell && bell_allowed()) out += '\a';
  }
  flush_plain(text.size());
  if (!out.empty()) s_.screen.put(out);
}

}  // namespace tandro
