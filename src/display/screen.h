// The screen layout: seven framed windows in full screen, plain lines otherwise; the window
// that receives output; the Settings window and the port line; and plain formatted output.
//
// Full screen needs the `full_screen` option and a console that is a screen of at least 80 x
// 25 cells; anything else is line mode, in which every call here degrades to plain output and
// no window geometry is consulted (`draw_main_screen` then also clears the option, so that
// every module that reads it agrees with the display).
//
// In full screen the Screen keeps a table of windows in 1-based screen coordinates. A window
// is a frame of code-page 437 line characters with its title centred on the top border; its
// text area, where output goes, runs from column left+2 to right-1 and from row top+1 to
// bottom-1. Selecting a window saves the console cursor into the window left and restores the
// one saved in the window entered, so each window keeps its own place. The console itself only
// knows one current rectangle and a cursor relative to it; the Screen sets that rectangle on
// every change of window. With `-T` (fixed windows) the frames are drawn but output is never
// redirected: it goes on wherever the console window last was.
//
// Text that came from the remote goes through `put_remote` (a stream such as chat: CR, LF, BS
// and BEL keep their effects) or `put_remote_line` (a name or version shown on one line), so
// no remote byte can ever act as a terminal control.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "display/batch_totals.h"
#include "platform/console.h"
#include "run/options.h"
#include "wire/extensions.h"

namespace tandro {

class ComPort;
class StatusLines;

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

// The banner, the Top window's title; its version text ends in E0h, the code-page 437 alpha.
inline constexpr const char* kBanner = "FOSSIL Tandro v1.13\xE0 (12/21/26)";

// Longest title a window keeps (its title buffer holds 48 characters and a terminator).
inline constexpr size_t kTitleMax = 48;
// The hint written on the bottom border of the Settings window by the main-screen drawing.
inline constexpr std::string_view kAbortHint = "^X^X^X^X to abort!";

struct StatusWindow {
  uint8_t left = 1, top = 1, right = 1, bottom = 1;  // the frame, screen coordinates
  std::string title;
  uint8_t cursor_column = 1;  // saved cursor inside the text area
  uint8_t cursor_row = 2;
  bool drawn = false;  // a window that was never drawn cannot be selected
};

class Screen {
 public:
  // `options` is not const: a console that cannot show the layout clears its full_screen.
  // `remote_version` gives the version the remote sent in its ready packet; `extensions`
  // the set both ends agreed, shown with the settings when it is not empty.
  Screen(Options& options, Console& console, const BatchTotals& totals, ComPort& port, StatusLines& status,
         std::function<std::string()> remote_version, const Extensions& extensions);

  // Formatted output at the cursor of the current window.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void put(std::string_view text);
  // Text that came from the remote, made safe by `make_printable` (a stream: CR, LF, BS and
  // BEL keep their effects) or by `make_printable_line` (nothing moves the cursor).
  void put_remote(std::string_view text);
  void put_remote_line(std::string_view text);
  void clear_to_eol();
  // Cursor inside the current console window, 1-based; the attribute of further output.
  void go_to(int column, int row);
  int column() const;
  int row() const;
  void set_attribute(uint8_t attribute);

  // Clears the screen below row 2 and draws the layout; grows it once on screens of 31 rows
  // and more. Nothing in line mode.
  void draw_main_screen();
  // Draws one frame, clears its text area, shows its title and leaves its saved cursor at
  // column 1, row 2 of the text area. Leaves the console window on the whole screen.
  // Nothing in line mode.
  void draw_window(Window w);
  // Shows the window's title on its top border (full screen, once drawn) or as a line.
  void set_window_title(Window w);
  // Directs output into the window's text area in the window colour, at the cursor saved
  // there. Nothing in line mode, with `-T`, after `close_display`, or for a window never
  // drawn. `Window::kNone` saves the current window's cursor and leaves no window current.
  void select_window(Window w);
  void select_top_window() { select_window(Window::kTop); }
  void select_settings_window() { select_window(Window::kSettings); }
  // "%d InComing File%s, %ld bytes" from the remote's announced count and bytes, and
  // "%d OutGoing File%s, %ld bytes" from the send list; each then shown.
  void update_incoming_title();
  void update_outgoing_title();
  // The port and its speed, in the Settings window or as a line.
  void show_port_line();
  // The settings in force, in the Settings window or as one summary line; nothing while the
  // chat windows cover the Settings window.
  void show_settings();
  // What the parity on data frames is doing, for the Settings window and the log: empty
  // unless "fec" is agreed and our frames carried parity or the remote's frames needed it.
  std::string fec_summary() const;
  // The last row of the whole screen, cleared in the attribute found at start, gets the
  // cursor; no window is selected after this.
  void close_display();

  bool full_screen() const;
  StatusWindow& window(Window w) { return windows_[static_cast<size_t>(w)]; }
  const StatusWindow& window(Window w) const { return windows_[static_cast<size_t>(w)]; }
  Window current() const { return current_; }

  // Set while the two chat windows are drawn over the Settings window.
  bool chat_open = false;

 private:
  bool used_fec() const;

  struct Rect {
    int left, top, right, bottom;
  };

  void set_console_window(const Rect& r);
  void whole_screen();
  static Rect text_area(const StatusWindow& w);
  // Writes " text " centred on `row` between the window's borders, in `attribute`.
  void write_centred(const StatusWindow& w, std::string_view text, int row, uint8_t attribute);
  void grow_for_tall_screen(int rows);
  void set_file_title(Window w, const char* direction, uint16_t count, int64_t bytes);
  char port_character() const;
  int32_t port_speed();

  Options& options_;
  Console& console_;
  const BatchTotals& totals_;
  ComPort& port_;
  StatusLines& status_;
  std::function<std::string()> remote_version_;
  const Extensions& extensions_;
  std::array<StatusWindow, 8> windows_;
  Window current_ = Window::kNone;
  Rect console_window_{1, 1, 80, 25};
  uint8_t start_attribute_ = 0x07;
  bool grown_ = false;
  bool closed_ = false;
};

// Makes text from the remote safe to show: every control character other than CR, LF, BS and
// BEL becomes a caret form ("^[" for ESC, "^@" for NUL) and DEL becomes "^?". Bytes 80h-FFh
// stay: they are code-page 437 letters and lines, which the console shows as glyphs.
std::string make_printable(std::string_view remote_text);
// The same with CR, LF, BS and BEL made visible too, for text that must stay on one line.
std::string make_printable_line(std::string_view remote_text);

}  // namespace tandro
