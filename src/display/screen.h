// The screen layout: seven framed windows in full screen, plain lines otherwise; the window
// that receives output; the Settings window and the port line; and plain formatted output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandro {

class Session;

enum class Window : uint8_t {
  kNone,
  kTop,
  kIncomingFiles,
  kOutgoingFiles,
  kSettings,
  kIncomingChat,
  kOutgoingChat,
  kBatchStatus,
};

struct StatusWindow {
  uint8_t left, top, right, bottom;
  std::string title;
  uint8_t cursor_column = 1;
  uint8_t cursor_row = 2;
  bool drawn = false;
};

class Screen {
 public:
  explicit Screen(Session& session);

  // Formatted output at the cursor of the current window.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void put(std::string_view text);
  // Text that came from the remote: every control character but CR, LF, BS and BEL is shown
  // in a visible form, so no remote can drive the operator's terminal.
  void put_remote(std::string_view text);
  void clear_to_eol();

  void draw_main_screen();
  void draw_window(Window w);
  void set_window_title(Window w);
  void select_window(Window w);
  void select_top_window() { select_window(Window::kTop); }
  void select_settings_window() { select_window(Window::kSettings); }
  void update_incoming_title();
  void update_outgoing_title();
  void show_port_line();
  void show_settings();
  void close_display();

  bool full_screen() const;
  StatusWindow& window(Window w) { return windows_[static_cast<size_t>(w)]; }
  Window current() const { return current_; }

  bool chat_open = false;

 private:
  Session& s_;
  std::array<StatusWindow, 8> windows_;
  Window current_ = Window::kNone;
  uint8_t start_attribute_ = 0x07;
};

// Makes text from the remote safe to show: control characters other than CR, LF, BS and BEL
// become "^X" forms (DEL and the C1 range likewise), everything else is kept.
std::string make_printable(std::string_view remote_text);

}  // namespace tandro
