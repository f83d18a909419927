// ncurses is used by this file alone. The console runs on the program's one thread: writes
// change the model, and drawing happens inside the console's own calls.
#define NCURSES_WIDECHAR 1

#include "platform/curses_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_target.h"
#include "platform/cp437.h"
#include "platform/link_identity.h"
#include "platform/signals.h"
#include "platform/text_screen.h"

// Last: its macros (move, refresh, clear, ...) must not reach the headers above.
#include <curses.h>

namespace tandro {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kDrawInterval = std::chrono::milliseconds(25);
// A remote can send bells by the hundred; the terminal rings at most once a second.
constexpr auto kBellInterval = std::chrono::seconds(1);
constexpr int kMinColumns = 80;
constexpr int kMinRows = 25;
// The rescue text of the signal module holds at most this many bytes.
constexpr size_t kRescueTextMax = 63;

// CGA colour numbers (blue = 1, red = 4) to curses ones (red = 1, blue = 4).
constexpr std::array<short, 8> kCgaToCurses = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

const char* capability(const char* name) {
  const char* value = tigetstr(name);
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

bool locale_is_utf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// ncursesw draws the glyphs in the character set of the locale: make it UTF-8.
void choose_utf8_locale() {
  if (locale_is_utf8()) return;
  if (std::setlocale(LC_CTYPE, "") != nullptr && locale_is_utf8()) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Defined at the end of the file, past the terminfo header and its macros.
bool terminal_type_known(const char* type, int fd);

std::string size_message(int columns, int rows) {
  return "Terminal is " + std::to_string(columns) + "x" + std::to_string(rows) + ", smaller than " +
         std::to_string(kMinColumns) + "x" + std::to_string(kMinRows) + ": full screen off";
}

class CursesConsole final : public Console {
 public:
  CursesConsole(SCREEN* screen, FILE* out, FILE* in, int fd, bool colour, const termios& original,
                const LinkIdentity* link)
      : model_(COLS, LINES), screen_(screen), out_(out), in_(in), fd_(fd), colour_(colour), original_(original),
        link_(link) {
    bright_colours_ = colour_ && COLORS >= 16;
    alternate_screen_ = capability("smcup") != nullptr;
    pair_of_.fill(-1);
    // What the rescue writes should the process die: leave the alternate screen, plain
    // attributes, a visible cursor.
    for (const char* name : {"rmcup", "sgr0", "cnorm"}) {
      const char* text = capability(name);
      if (text != nullptr && rescue_text_.size() + std::strlen(text) <= kRescueTextMax) rescue_text_ += text;
    }
    signals::RestoreEntry entry;
    entry.fd = fd_;
    entry.settings = &original_;
    entry.text = rescue_text_;
    rescue_handle_ = signals::register_restore(entry);
  }

  ~CursesConsole() override {
    restore();
    delscreen(screen_);
    std::fclose(out_);
    std::fclose(in_);
  }
  CursesConsole(const CursesConsole&) = delete;
  CursesConsole& operator=(const CursesConsole&) = delete;

  bool is_screen() const override { return true; }
  int columns() const override { return model_.columns(); }
  int rows() const override { return model_.rows(); }

  void write(std::string_view text) override {
    if (restored_) {
      write_plain(text);
      return;
    }
    model_.write(text);
    changed();
  }
  void clear_to_eol() override {
    model_.clear_to_eol();
    changed();
  }
  void go_to(int column, int row) override {
    model_.go_to(column, row);
    changed();
  }
  int column() const override { return model_.column(); }
  int row() const override { return model_.row(); }
  void set_window(int left, int top, int right, int bottom) override {
    model_.set_window(left, top, right, bottom);
    changed();
  }
  void clear_window() override {
    model_.clear_window();
    changed();
  }
  void set_attribute(uint8_t attribute) override { model_.set_attribute(attribute); }
  uint8_t attribute() const override { return model_.attribute(); }

  void flush() override {
    if (pending_) draw();
  }

  void restore() override {
    if (restored_) return;
    if (!detached_) draw();
    signals::unregister_restore(rescue_handle_);
    restored_ = true;
    if (detached_) return;
    endwin();
    // Leaving the alternate screen takes the last picture with it: print it again as plain
    // lines. CR LF, as the keyboard may still hold the terminal raw.
    if (alternate_screen_) {
      int last = model_.rows();
      while (last > 0 && model_.row_text(last).empty()) --last;
      std::string text;
      for (int y = 1; y <= last; ++y) {
        text += cp437_to_utf8(model_.row_text(y));
        text += "\r\n";
      }
      std::fwrite(text.data(), 1, text.size(), out_);
    }
    std::fflush(out_);
  }

 private:
  // A change to the model; drawn now if the last drawing is long enough ago.
  void changed() {
    pending_ = true;
    draw_if_due();
  }

  void draw_if_due() {
    if (pending_ && !restored_ && SteadyClock::now() - last_draw_ >= kDrawInterval) draw();
  }

  void draw() {
    watch_link();
    if (restored_ || detached_) return;
    follow_terminal_size();
    const int shown_rows = std::min(model_.rows(), LINES);
    const int shown_columns = std::min(model_.columns(), COLS);
    for (int y = 1; y <= shown_rows; ++y) {
      if (!model_.row_dirty(y)) continue;
      for (int x = 1; x <= shown_columns; ++x) {
        const TextCell c = model_.cell(x, y);
        const wchar_t glyph[2] = {static_cast<wchar_t>(cp437_to_unicode(c.ch)), L'\0'};
        attr_t attrs;
        short pair;
        style(c.attribute, &attrs, &pair);
        cchar_t cc;
        setcchar(&cc, glyph, attrs, pair, nullptr);
        mvadd_wch(y - 1, x - 1, &cc);
      }
    }
    const auto now = SteadyClock::now();
    if (model_.take_bells() > 0 && now - last_bell_ >= kBellInterval) {
      beep();
      last_bell_ = now;
    }
    if (model_.cursor_y() <= LINES && model_.cursor_x() <= COLS) move(model_.cursor_y() - 1, model_.cursor_x() - 1);
    model_.clear_dirty();
    wnoutrefresh(stdscr);
    doupdate();
    pending_ = false;
    last_draw_ = now;
  }

  short pair_for(uint8_t attribute) {
    const uint8_t key = attribute & 0x7F;
    if (pair_of_[key] >= 0) return pair_of_[key];
    short pair = 0;
    if (next_pair_ < COLOR_PAIRS) {
      const short fg =
          static_cast<short>(kCgaToCurses[attribute & 7] + ((bright_colours_ && (attribute & 8)) ? 8 : 0));
      const short bg = kCgaToCurses[(attribute >> 4) & 7];
      if (init_pair(next_pair_, fg, bg) == OK) pair = next_pair_++;
    }
    pair_of_[key] = pair;
    return pair;
  }

  void style(uint8_t attribute, attr_t* attrs, short* pair) {
    *attrs = (attribute & 0x80) ? A_BLINK : A_NORMAL;
    *pair = 0;
    const bool bright = (attribute & 0x08) != 0;
    if (colour_) {
      *pair = pair_for(attribute);
      if (bright && !bright_colours_) *attrs |= A_BOLD;
      return;
    }
    if (bright) *attrs |= A_BOLD;
    // Dark text on a coloured background is what monochrome shows as reverse video.
    if ((attribute & 0x07) == 0 && (attribute & 0x70) != 0) *attrs |= A_REVERSE;
  }

  // The link may be opened after the console: should it be this very terminal, nothing more
  // may be written to it.
  void watch_link() {
    if (link_ == nullptr || link_->generation() == link_generation_) return;
    link_generation_ = link_->generation();
    if (link_->is_link(fd_)) detached_ = true;
  }

  void follow_terminal_size() {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    if (ws.ws_row == LINES && ws.ws_col == COLS) return;
    resize_term(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    model_.mark_all_dirty();
  }

  // After the end, text goes out as written: CR, LF, BS and BEL with their effects, every
  // other byte as its glyph.
  void write_plain(std::string_view text) {
    if (detached_) return;
    std::string plain;
    for (char c : text) {
      if (c == '\r' || c == '\n' || c == '\b' || c == '\a') {
        plain += c;
      } else {
        append_cp437_as_utf8(plain, static_cast<uint8_t>(c));
      }
    }
    std::fwrite(plain.data(), 1, plain.size(), out_);
    std::fflush(out_);
  }

  TextScreen model_;
  SCREEN* screen_;
  FILE* out_;
  FILE* in_;
  int fd_;
  bool colour_;
  termios original_;
  bool bright_colours_ = false;
  bool alternate_screen_ = false;
  bool pending_ = true;
  bool restored_ = false;
  bool detached_ = false;
  SteadyClock::time_point last_draw_{};
  SteadyClock::time_point last_bell_{};
  std::array<short, 128> pair_of_{};
  short next_pair_ = 1;
  std::string rescue_text_;
  int rescue_handle_ = -1;
  const LinkIdentity* link_;
  uint32_t link_generation_ = 0;
};

}  // namespace

std::unique_ptr<Console> make_curses_console_on(int terminal_fd, const char* term_type, bool monochrome,
                                                std::string* message, const LinkIdentity* link) {
  std::string ignored;
  std::string& why = message != nullptr ? *message : ignored;
  termios original{};
  if (!isatty(terminal_fd) || tcgetattr(terminal_fd, &original) != 0) {
    why = "No terminal for the full-screen display";
    return nullptr;
  }
  winsize ws{};
  if (ioctl(terminal_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0 &&
      (ws.ws_col < kMinColumns || ws.ws_row < kMinRows)) {
    why = size_message(ws.ws_col, ws.ws_row);
    return nullptr;
  }
  const char* type = term_type != nullptr ? term_type : std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    why = "TERM is not set: full screen off";
    return nullptr;
  }

  // Look the type up first: a newterm that fails on an unknown type loses memory.
  if (!terminal_type_known(type, terminal_fd)) {
    why = std::string("Unknown terminal type '") + type + "': full screen off";
    return nullptr;
  }

  choose_utf8_locale();
  const int out_fd = fcntl(terminal_fd, F_DUPFD_CLOEXEC, 3);
  FILE* out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  // Nothing is read through curses (the keyboard has its own reader), and it must never look
  // at the link for typeahead.
  FILE* in = std::fopen("/dev/null", "re");
  if (out == nullptr || in == nullptr) {
    why = std::string("Cannot use the terminal: ") + std::strerror(errno);
    if (out != nullptr) {
      std::fclose(out);
    } else if (out_fd >= 0) {
      close(out_fd);
    }
    if (in != nullptr) std::fclose(in);
    return nullptr;
  }
  use_tioctl(TRUE);
  SCREEN* screen = newterm(type, out, in);
  if (screen == nullptr) {
    why = std::string("Unknown terminal type '") + type + "': full screen off";
    std::fclose(out);
    std::fclose(in);
    return nullptr;
  }
  set_term(screen);
  auto give_up = [&](std::string text) -> std::unique_ptr<Console> {
    why = std::move(text);
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    return nullptr;
  };
  if (capability("cup") == nullptr) return give_up(std::string("Terminal type '") + type + "' cannot place the cursor");
  if (COLS < kMinColumns || LINES < kMinRows) return give_up(size_message(COLS, LINES));

  typeahead(-1);
  nonl();
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  curs_set(1);
  const bool colour = !monochrome && has_colors() && start_color() == OK;
  return std::make_unique<CursesConsole>(screen, out, in, out_fd, colour, original, link);
}

std::unique_ptr<Console> make_curses_console(const LinkIdentity& link, std::string* message) {
  const ConsoleTarget target = resolve_console_target(link);
  if (target.fd < 0 || !target.terminal) {
    if (target.owned) close(target.fd);
    if (message != nullptr) *message = "No terminal apart from the link: full screen off";
    return nullptr;
  }
  const char* no_color = std::getenv("NO_COLOR");
  const bool mono = no_color != nullptr && *no_color != '\0';
  auto console = make_curses_console_on(target.fd, nullptr, mono, message, &link);
  if (target.owned) close(target.fd);
  return console;
}

}  // namespace tandro

// The terminfo header defines a macro for every capability name (columns, lines, ...), so
// it comes after everything that could collide with one.
#include <term.h>

namespace tandro {
namespace {

bool terminal_type_known(const char* type, int fd) {
  int lookup = 0;
  if (setupterm(type, fd, &lookup) != OK) return false;
  del_curterm(cur_term);
  return true;
}

}  // namespace
}  // namespace tandro
