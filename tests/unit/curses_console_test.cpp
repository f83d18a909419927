#include "platform/curses_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/link_identity.h"
#include "platform/posix_keyboard.h"
#include "platform/text_screen.h"

namespace tandro {
namespace {

TEST(TextScreen, WrapsAtOnceAndScrollsOnlyItsWindow) {
  TextScreen s(80, 25);
  s.go_to(1, 10);
  s.write("outside");
  s.set_window(11, 3, 14, 4);  // 4 x 2
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 1);
  s.set_attribute(0x1F);
  s.write("abcd");  // fills the row: the cursor is on the next one already
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 2);
  s.write("efgh");  // the last cell: the window scrolls
  EXPECT_EQ(s.row_text(3), std::string(10, ' ') + "efgh");
  EXPECT_EQ(s.row_text(4), "");
  EXPECT_EQ(s.cell(11, 4).attribute, 0x1F);
  EXPECT_EQ(s.row_text(10), "outside");

  s.write("xy\b\b\bz");  // backspace never leaves the row
  EXPECT_EQ(s.cell(11, 4).ch, 'z');
  s.write("\rw");
  EXPECT_EQ(s.cell(11, 4).ch, 'w');
  s.write("\a\a");
  EXPECT_EQ(s.take_bells(), 2);
  EXPECT_EQ(s.take_bells(), 0);

  s.go_to(3, 1);
  s.set_attribute(0x40);
  s.clear_to_eol();
  EXPECT_EQ(s.row_text(3), std::string(10, ' ') + "ef");
  EXPECT_EQ(s.cell(14, 3).attribute, 0x40);
  EXPECT_EQ(s.cell(15, 3).attribute, 0x07);

  // Positions outside the window are clamped to it.
  s.go_to(0, 99);
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 2);
  s.set_window(1, 1, 200, 200);
  EXPECT_EQ(s.window(), (TextRect{1, 1, 80, 25}));
}

TEST(TextScreen, MarksTheRowsItChanges) {
  TextScreen s(80, 25);
  s.clear_dirty();
  s.go_to(1, 5);
  s.write("x");
  EXPECT_TRUE(s.any_dirty());
  EXPECT_TRUE(s.row_dirty(5));
  EXPECT_FALSE(s.row_dirty(4));
  s.clear_dirty();
  s.set_window(1, 20, 80, 22);
  s.go_to(1, 3);
  s.write("\n");  // a scroll changes every row of the window
  EXPECT_TRUE(s.row_dirty(20));
  EXPECT_TRUE(s.row_dirty(22));
  EXPECT_FALSE(s.row_dirty(23));
}

// A pseudo-terminal of a given size; the test reads what the console sends to it.
class Pty {
 public:
  Pty(int columns, int rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(slave_, TIOCSWINSZ, &ws);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  std::string path() const { return ptsname(master_); }

  // Everything the terminal has received so far.
  std::string drain() {
    std::string out;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(CursesConsole, DrawsCodePage437AsUnicodeAndNeverPassesControls) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  std::string message;
  auto console = make_curses_console_on(pty.slave(), "xterm-256color", false, &message);
  ASSERT_NE(console, nullptr) << message;
  EXPECT_TRUE(console->is_screen());
  EXPECT_EQ(console->columns(), 80);
  EXPECT_EQ(console->rows(), 25);

  console->set_attribute(0x1F);
  console->go_to(1, 3);
  console->write("\xD5\xCD\xB8 v1.13\xE0 \xDB\xB0");
  console->write("\x1b]0;owned\x07\x1b[2J");
  console->flush();
  const std::string out = pty.drain();
  EXPECT_NE(out.find("\u2552\u2550\u2555 v1.13\u03B1 \u2588\u2591"), std::string::npos);
  // The remote's escape is a glyph on the screen, never a command to the terminal.
  EXPECT_EQ(out.find("\x1b]0;owned"), std::string::npos);
  EXPECT_NE(out.find("\u2190]0;owned"), std::string::npos);

  console->restore();
  console->restore();
  // The last picture is printed again once the alternate screen is left.
  const std::string after = pty.drain();
  EXPECT_NE(after.find("\u2552\u2550\u2555 v1.13\u03B1"), std::string::npos);
  // Output after the end goes out as plain text.
  console->write("Exit code = 0\r\n");
  EXPECT_NE(pty.drain().find("Exit code = 0"), std::string::npos);
}

TEST(CursesConsole, FallsSilentWhenTheLinkTurnsOutToBeItsTerminal) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  LinkIdentity link;
  std::string message;
  auto console = make_curses_console_on(pty.slave(), "xterm", false, &message, &link);
  ASSERT_NE(console, nullptr) << message;
  console->write("before");
  console->flush();
  EXPECT_NE(pty.drain().find("before"), std::string::npos);
  link.set_link(pty.slave(), pty.slave());
  console->write("after");
  console->flush();
  console->restore();
  EXPECT_EQ(pty.drain(), "");
}

TEST(CursesConsole, RefusesSmallOrUnknownTerminals) {
  {
    Pty pty(79, 30);
    ASSERT_TRUE(pty.ok());
    std::string message;
    EXPECT_EQ(make_curses_console_on(pty.slave(), "xterm-256color", false, &message), nullptr);
    EXPECT_NE(message.find("smaller than 80x25"), std::string::npos) << message;
  }
  {
    Pty pty(80, 24);
    std::string message;
    EXPECT_EQ(make_curses_console_on(pty.slave(), "xterm", true, &message), nullptr);
    EXPECT_NE(message.find("80x24"), std::string::npos) << message;
  }
  {
    Pty pty(80, 25);
    std::string message;
    EXPECT_EQ(make_curses_console_on(pty.slave(), "no-such-terminal-type", false, &message), nullptr);
    EXPECT_NE(message.find("no-such-terminal-type"), std::string::npos) << message;
  }
  std::string message;
  EXPECT_EQ(make_curses_console_on(-1, "xterm", false, &message), nullptr);
  EXPECT_FALSE(message.empty());
}

TEST(CursesConsole, TheTerminalEndsAsItWasFoundWhicheverTookItFirst) {
  // The keyboard opens the terminal when the first key is asked for, which can be before or
  // after the full screen is set up; the program's ending restores the screen, then the keyboard.
  for (const bool keyboard_first : {true, false}) {
    SCOPED_TRACE(keyboard_first ? "keyboard first" : "screen first");
    Pty pty(80, 25);
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    LinkIdentity link;
    PosixKeyboard keyboard(link, pty.path());
    if (keyboard_first) {
      ASSERT_TRUE(keyboard.present());
    }
    std::string message;
    auto console = make_curses_console_on(pty.slave(), "xterm", false, &message, &link);
    ASSERT_NE(console, nullptr) << message;
    if (!keyboard_first) {
      ASSERT_TRUE(keyboard.present());
    }
    console->write("running");
    console->flush();
    pty.drain();

    console->restore();
    keyboard.restore();
    pty.drain();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
  }
}

}  // namespace
}  // namespace tandro
