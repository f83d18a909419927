/*
 * Draws the framed windows on the console and directs output into them, or prints plain lines when
 * full screen is off or impossible. Text of every kind ends in put, the one place that writes to
 * the console; remote text passes printable first. The console holds one rectangle and a cursor
 * relative to it, so the code keeps switching that rectangle: the whole screen for frames and
 * titles, a window's text area for its contents. draw_main_screen has to come first in full
 * screen, because select_window ignores windows not yet drawn, and close_display ends window
 * selection for good.
 */
#include "display/screen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "display/status_lines.h"
#include "link/com_port.h"

namespace tandro {
namespace {

// Code-page 437 frame characters: a double line on top with single-line corners, single
// lines elsewhere.
constexpr char kTopLeft = '\xD5';
constexpr char kTopLine = '\xCD';
constexpr char kTopRight = '\xB8';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomLine = '\xC4';
constexpr char kBottomRight = '\xD9';
constexpr char kSide = '\xB3';

// White on black: the attribute of the screen area the layout clears.
constexpr uint8_t kClearAttribute = 0x0F;

constexpr int kLayoutColumns = 80;
constexpr int kLayoutRows = 25;

// Only the low byte of the 16-bit option reaches the console as the attribute.
uint8_t attr(int16_t option) { return static_cast<uint8_t>(option); }

const char* on_off(uint8_t flag) { return flag ? "ON" : "OFF"; }

// Replaces control bytes with caret forms: ESC is 0x1B, and 0x1B + 0x40 = 0x5B gives "^[". With
// keep_motion, CR, LF, BS and BEL pass unchanged.
std::string printable(std::string_view text, bool keep_motion) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Compared unsigned, since with a signed char the bytes 80h-FFh would be negative and fall
    // below 0x20.
    const auto byte = static_cast<uint8_t>(c);
    const bool motion = byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a';
    if (byte < 0x20 && !(keep_motion && motion)) {
      out += '^';
      out += static_cast<char>(byte + 0x40);
    } else if (byte == 0x7F) {
      out += "^?";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string make_printable(std::string_view remote_text) { return printable(remote_text, true); }
std::string make_printable_line(std::string_view remote_text) { return printable(remote_text, false); }

Screen::Screen(Options& options, Console& console, const BatchTotals& totals, ComPort& port, StatusLines& status,
               std::function<std::string()> remote_version, const Extensions& extensions)
    : options_(options),
      console_(console),
      totals_(totals),
      port_(port),
      status_(status),
      remote_version_(std::move(remote_version)),
      extensions_(extensions) {
  // Fills in the base geometry for 80 x 25. The two chat windows split the rectangle of the
  // Settings window between them (rows 7-13 and 14-20), which is why show_settings stays silent
  // while chat_open is set.
  auto set = [this](Window w, uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, const char* title) {
    StatusWindow& win = window(w);
    win.left = left;
    win.top = top;
    win.right = right;
    win.bottom = bottom;
    win.title = title;
  };
  set(Window::kTop, 1, 3, 80, 6, kBanner);
  set(Window::kIncomingFiles, 1, 7, 49, 13, "InComing Files");
  set(Window::kOutgoingFiles, 1, 14, 49, 20, "OutGoing Files");
  set(Window::kSettings, 51, 7, 80, 20, "Settings");
  set(Window::kIncomingChat, 51, 7, 80, 13, "InComing Chat");
  set(Window::kOutgoingChat, 51, 14, 80, 20, "OutGoing Chat");
  set(Window::kBatchStatus, 1, 21, 80, 24, "Batch Status");
  // Taken before anything here changes the colour; close_display puts it back.
  start_attribute_ = console.attribute();
  console_window_ = Rect{1, 1, console.columns(), console.rows()};
}

// ---- plain output ----

void Screen::print(const char* format, ...) {
  // Short text is formatted on the stack. Up to 255 characters fit beside the terminator; from 256
  // on, the length vsnprintf returned sizes a string for a second pass.
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy. Each way out of the
  // method must end that copy.
  va_copy(again, args);
  const int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    put(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  // One extra byte for the terminator vsnprintf writes; the resize below takes it off again so
  // that no NUL is printed.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  put(big);
}

void Screen::put(std::string_view text) { console_.write(text); }
void Screen::put_remote(std::string_view text) { put(make_printable(text)); }
void Screen::put_remote_line(std::string_view text) { put(make_printable_line(text)); }
void Screen::clear_to_eol() { console_.clear_to_eol(); }
// Positions start at 1, so smaller values are raised to it. write_centred relies on this when a
// title as wide as the span starts at column 1 - 1 = 0.
void Screen::go_to(int column, int row) { console_.go_to(std::max(column, 1), std::max(row, 1)); }
int Screen::column() const { return console_.column(); }
int Screen::row() const { return console_.row(); }
void Screen::set_attribute(uint8_t attribute) { console_.set_attribute(attribute); }

// Worked out anew on each call, so a change of the option or of the console's size takes effect at
// the next call.
bool Screen::full_screen() const {
  const Console& console = console_;
  return options_.full_screen != 0 && console.is_screen() && console.columns() >= kLayoutColumns &&
         console.rows() >= kLayoutRows;
}

// ---- geometry ----

void Screen::set_console_window(const Rect& r) {
  // Remembered here so that set_window_title can put the rectangle back; setting the console's
  // window directly would leave this copy stale.
  console_window_ = r;
  console_.set_window(r.left, r.top, r.right, r.bottom);
}

void Screen::whole_screen() {
  const Console& console = console_;
  set_console_window(Rect{1, 1, console.columns(), console.rows()});
}

Screen::Rect Screen::text_area(const StatusWindow& w) {
  // The Settings frame 51,7 to 80,20 gives columns 53-79 and rows 8-19. Those twelve rows are just
  // what show_settings fills, so another line there needs a taller frame.
  return Rect{w.left + 2, w.top + 1, w.right - 1, w.bottom - 1};
}

void Screen::write_centred(const StatusWindow& w, std::string_view text, int row, uint8_t attribute) {
  // (right - left - length) / 2 + left - 1 in 16-bit unsigned arithmetic; the text is
  // framed by one blank on each side. A text too long for the window starts at its left.
  const int span = w.right - w.left;
  int column = w.left;
  // The size test keeps the unsigned subtraction from wrapping. "Settings" in columns 51-80: span
  // 29, (29 - 8) / 2 + 51 - 1 = 60, so the blank lands on column 60 and the text on 61-68.
  if (text.size() <= static_cast<size_t>(span)) {
    column = static_cast<uint16_t>(static_cast<uint16_t>(span - static_cast<int>(text.size())) / 2 + w.left - 1);
  }
  go_to(column, row);
  set_attribute(attribute);
  std::string framed;
  framed.reserve(text.size() + 2);
  framed += ' ';
  framed += text;
  framed += ' ';
  put(framed);
}

void Screen::grow_for_tall_screen(int rows) {
  if (grown_) return;
  // Set even when the screen turns out too small to grow, because the offsets below are added to
  // the current values and a second pass would shift the windows again.
  grown_ = true;
  // The table is 8-bit: a screen taller than 255 rows grows as one of 255.
  const int a = (std::min(rows, 255) - kLayoutRows) / 2;
  // With 50 rows, a = 12 and b = 11: InComing Files then ends at row 24, OutGoing Files spans
  // 26-43 and Batch Status 44-47. With 30 rows b is 1 and nothing moves; 31 rows give b = 2. At
  // the cap of 255 rows the lowest edge is 24 + 229 = 253, which still fits the 8-bit fields.
  const int b = a - 1;
  if (b <= 1) return;
  auto add = [](uint8_t& field, int n) { field = static_cast<uint8_t>(field + n); };
  add(window(Window::kIncomingFiles).bottom, b);
  add(window(Window::kIncomingChat).bottom, b);
  add(window(Window::kOutgoingFiles).top, b + 1);
  add(window(Window::kOutgoingChat).top, b + 1);
  add(window(Window::kOutgoingFiles).bottom, 2 * b + 1);
  add(window(Window::kOutgoingChat).bottom, 2 * b + 1);
  add(window(Window::kSettings).bottom, 2 * b + 1);
  add(window(Window::kBatchStatus).top, 2 * b + 1);
  add(window(Window::kBatchStatus).bottom, 2 * b + 1);
}

// ---- layout ----

void Screen::draw_main_screen() {
  if (options_.full_screen != 0) {
    std::string why;
    // Only a reason containing "smaller than" is shown; other failures lead to line mode without a
    // message. The test depends on the wording enter_screen uses.
    if (!console_.enter_screen(&why) && why.find("smaller than") != std::string::npos) {
      status_.show_warning(why);
      put("\r\n");
    }
  }
  if (!full_screen()) {
    // A console that cannot show the layout is line mode for every module, as with -NF.
    options_.full_screen = 0;
    return;
  }
  Console& console = console_;
  const int rows = console.rows();
  grow_for_tall_screen(rows);

  whole_screen();
  set_attribute(kClearAttribute);
  // Rows 1 and 2 and the last row keep what they show.
  for (int row = 3; row < rows; ++row) {
    go_to(1, row);
    clear_to_eol();
  }
  // The chat windows are left out, as they would cover Settings.
  for (Window w : {Window::kTop, Window::kBatchStatus, Window::kIncomingFiles, Window::kOutgoingFiles,
                   Window::kSettings}) {
    draw_window(w);
  }
  const StatusWindow& settings = window(Window::kSettings);
  // Written after the frames, because drawing the Settings window would overwrite its bottom
  // border.
  write_centred(settings, kAbortHint, settings.bottom, attr(options_.colour_main));
  select_top_window();
}

void Screen::draw_window(Window w) {
  if (w == Window::kNone || !full_screen()) return;
  StatusWindow& win = window(w);
  win.drawn = true;
  const Options& o = options_;

  // Clears the whole inside of the frame, one column more on the left than text_area, so the
  // margin takes the window colour too.
  set_console_window(Rect{win.left + 1, win.top + 1, win.right - 1, win.bottom - 1});
  set_attribute(attr(o.colour_window));
  console_.clear_window();
  whole_screen();

  // Columns between the two corners: for a frame from 1 to 49 that is 47, making 49 with the
  // corners.
  const size_t inner = win.right > win.left ? static_cast<size_t>(win.right - win.left - 1) : 0;
  set_attribute(attr(o.colour_border));
  go_to(win.left, win.top);
  put(std::string(1, kTopLeft) + std::string(inner, kTopLine) + kTopRight);
  write_centred(win, win.title, win.top, attr(o.colour_title));
  // write_centred left the title colour set.
  set_attribute(attr(o.colour_border));
  go_to(win.left, win.bottom);
  put(std::string(1, kBottomLeft) + std::string(inner, kBottomLine) + kBottomRight);
  for (int row = win.top + 1; row < win.bottom; ++row) {
    go_to(win.left, row);
    put(std::string_view(&kSide, 1));
    go_to(win.right, row);
    put(std::string_view(&kSide, 1));
  }
  win.cursor_column = 1;
  win.cursor_row = 2;
  set_window_title(w);
}

void Screen::set_window_title(Window w) {
  if (w == Window::kNone) return;
  const StatusWindow& win = window(w);
  if (!full_screen()) {
    put(win.title);
    put("\r\n");
    return;
  }
  if (!win.drawn) return;
  Console& console = console_;
  // Read before whole_screen, because the cursor position only has meaning relative to the
  // rectangle now in force.
  const int column = console.column();
  const int row = console.row();
  const uint8_t attribute = console.attribute();
  const Rect before = console_window_;

  whole_screen();
  write_centred(win, win.title, win.top, attr(options_.colour_title));

  // The rectangle has to be back before go_to, since the saved column and row are relative to it.
  set_console_window(current_ != Window::kNone ? text_area(window(current_)) : before);
  set_attribute(attribute);
  go_to(column, row);
}

void Screen::select_window(Window w) {
  if (!full_screen() || options_.fixed_windows || closed_) return;
  // Tested before anything is saved or changed, so a refused selection leaves output in the
  // current window.
  if (w != Window::kNone && !window(w).drawn) return;
  Console& console = console_;
  if (current_ != Window::kNone) {
    StatusWindow& left = window(current_);
    // The cursor of the window being left must be read before set_console_window changes what it
    // is relative to. Selecting the current window again saves and restores the same place.
    left.cursor_column = static_cast<uint8_t>(console.column());
    left.cursor_row = static_cast<uint8_t>(console.row());
  }
  current_ = w;
  // The console's rectangle stays as it was; a caller wanting the whole screen sets it itself, as
  // close_display does.
  if (w == Window::kNone) return;
  const StatusWindow& entered = window(w);
  set_console_window(text_area(entered));
  set_attribute(attr(options_.colour_window));
  go_to(entered.cursor_column, entered.cursor_row);
}

void Screen::set_file_title(Window w, const char* direction, uint16_t count, int64_t bytes) {
  // snprintf cuts the title to kTitleMax characters. A count of 1 with 2048 bytes gives "1
  // InComing File, 2048 bytes".
  char buffer[kTitleMax + 1];
  snprintf(buffer, sizeof buffer, "%d %s File%s, %ld bytes", static_cast<int>(count), direction,
           count == 1 ? "" : "s", static_cast<long>(bytes));
  // Stored before showing, so a title set while the window is still undrawn appears once
  // draw_window runs.
  window(w).title = buffer;
  set_window_title(w);
}

void Screen::update_incoming_title() {
  set_file_title(Window::kIncomingFiles, "InComing", totals_.rx_file_count, totals_.rx_batch_bytes);
}

void Screen::update_outgoing_title() {
  set_file_title(Window::kOutgoingFiles, "OutGoing", totals_.tx_file_count, totals_.tx_batch_bytes);
}

// ---- the Settings window ----

char Screen::port_character() const {
  const Options& o = options_;
  // A base address or IRQ of its own, or a device named by path, is no standard COM port.
  if (o.port_base + o.port_irq != 0 || !o.port_device.empty()) return 'x';
  return static_cast<char>('0' + o.port_number);
}

int32_t Screen::port_speed() {
  // A configured open speed wins; zero means the port is asked for its current one.
  return options_.open_speed != 0 ? options_.open_speed : port_.current_port_speed();
}

void Screen::show_port_line() {
  select_settings_window();
  const char port = port_character();
  const long speed = port_speed();
  if (full_screen()) {
    print("    COM%c open at: %ld", port, speed);
  } else {
    print("\r\nCOM%c: %ld bps\r\n", port, speed);
  }
}

void Screen::show_settings() {
  if (chat_open) return;
  // Settings stays selected afterwards; a caller that wants output elsewhere must select its own
  // window.
  select_settings_window();
  const Options& o = options_;
  if (!full_screen()) {
    put("Window: ");
    if (o.acks_disabled) {
      put("NONE");
    } else {
      // Through uint16_t first, so that a negative value such as -1 would print as 65535 and not
      // as a 32-bit number.
      print("%u", static_cast<unsigned>(static_cast<uint16_t>(o.ack_window)));
    }
    print("  Block size: %u", static_cast<unsigned>(o.block_size));
    print("  Handshake:%s%s%s%s%s", o.xon_xoff ? " XON/XOFF" : "", o.cts_handshake ? " CTS" : "",
          o.rts_handshake ? " RTS" : "", o.slow_handshake ? " SLOW" : "",
          port_.speaks_telnet() ? "  Telnet: ON" : "");
    const std::string agreed = extensions_.names();
    if (!agreed.empty()) put("  Extensions: " + agreed);
    const std::string fec = fec_summary();
    if (!fec.empty()) put("  FEC: " + fec);
    put("\r\n");
    return;
  }
  // With -T the Settings window never becomes the console window: the lines then go
  // wherever output stands, and nothing else on the screen is cleared.
  if (current_ == Window::kSettings) {
    console_.clear_window();
    go_to(1, 1);
  }
  print("    COM%c open at: %ld", port_character(), static_cast<long>(port_speed()));
  put("\r\n  Remote version: ");
  // Asked for at each drawing, so it follows what the remote has sent by then. The one-line form
  // keeps a CR or LF in it from shifting the rows below.
  put_remote_line(remote_version_());
  put("\r\n      ACK window: ");
  if (o.acks_disabled) {
    put("NONE");
  } else {
    print("%u", static_cast<unsigned>(static_cast<uint16_t>(o.ack_window)));
  }
  print("\r\n      Block size: %u", static_cast<unsigned>(o.block_size));
  print("\r\n         ON/XOFF: %s", on_off(o.xon_xoff));
  print("\r\n   CTS handshake: %s", on_off(o.cts_handshake));
  print("\r\n   RTS handshake: %s", on_off(o.rts_handshake));
  print("\r\n  Slow handshake: %s", on_off(o.slow_handshake));
  print("\r\n  Resume aborted: %s", on_off(o.resume));
  print("\r\n    Keep partial: %s", on_off(o.keep_partial));
  print("\r\n Allow overwrite: %s", on_off(o.allow_overwrite));
  // The last row of the window: telnet and the agreed extensions (by their letters), or
  // blank when there is neither. Once parity is at work, its level and the bytes it repaired
  // take the extensions' place (their letters then matter less than what they do).
  const std::string agreed = extensions_.letters();
  if (used_fec()) {
    // 28 columns: the parity of our frames now, and the bytes repaired in the remote's.
    char row[48];
    if (port_.speaks_telnet()) {
      snprintf(row, sizeof row, "  Telnet: ON  FEC: %u", static_cast<unsigned>(totals_.tx_parity));
    } else {
      // The cap holds the repaired count to seven digits so that the row stays short; fec_summary
      // gives the full figure.
      snprintf(row, sizeof row, "     FEC: %u  Fixed: %lu", static_cast<unsigned>(totals_.tx_parity),
               static_cast<unsigned long>(std::min<uint32_t>(totals_.rx_repaired_bytes, 9999999)));
    }
    // Line breaks come before each row and none follows the last, so the cursor stays on the
    // window's bottom row.
    put("\r\n");
    put(row);
  } else if (port_.speaks_telnet() && !agreed.empty()) {
    put("\r\n  Telnet: ON  Ext: " + agreed);
  } else if (port_.speaks_telnet()) {
    put("\r\n          Telnet: ON");
  } else if (!agreed.empty()) {
    put("\r\n      Extensions: " + agreed);
  }
}

bool Screen::used_fec() const {
  // Looks at the highest parity used and not the present one: if it went up to 8 and back to 0,
  // the display still reports it.
  return extensions_.on(kExtFec) && (totals_.tx_parity_most != 0 || totals_.rx_repaired_frames != 0);
}

std::string Screen::fec_summary() const {
  if (!used_fec()) return {};
  // Long enough for the largest values: 67 fixed characters, two 8-bit and three 32-bit numbers
  // make at most 103.
  char text[160];
  snprintf(text, sizeof text, "parity %u (most %u), remote repaired %lu bytes; repaired %lu bytes in %lu frames",
           static_cast<unsigned>(totals_.tx_parity), static_cast<unsigned>(totals_.tx_parity_most),
           static_cast<unsigned long>(totals_.tx_repaired_bytes), static_cast<unsigned long>(totals_.rx_repaired_bytes),
           static_cast<unsigned long>(totals_.rx_repaired_frames));
  return text;
}

// ---- the end ----

void Screen::close_display() {
  if (full_screen()) {
    Console& console = console_;
    // Has to run before closed_ is set, after which select_window returns at once and current_
    // would keep its window.
    if (current_ != Window::kNone) select_window(Window::kNone);
    whole_screen();
    go_to(1, console.rows());
    // Set before clearing, so that the last row is cleared in the starting colours.
    set_attribute(start_attribute_);
    clear_to_eol();
  }
  // Whatever is printed after the end goes to the whole screen; no window is entered again.
  // (There is no separate direct-video path to leave on this platform.)
  closed_ = true;
}

}  // namespace tandro
