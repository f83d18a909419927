// Code page 437, the choice of the console's place, and the line console's output.
#include "platform/line_console.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/console_target.h"
#include "platform/cp437.h"

namespace tandro {
namespace {

std::string utf8(uint8_t byte) {
  std::string s;
  append_cp437_as_utf8(s, byte);
  return s;
}

TEST(Cp437, MapsEveryByteToOneDistinctGlyph) {
  EXPECT_EQ(utf8(0xE0), "\u03B1");  // the alpha of the version
  EXPECT_EQ(utf8(0xC9), "\u2554");
  EXPECT_EQ(utf8(0xCD), "\u2550");
  EXPECT_EQ(utf8(0xB0), "\u2591");
  EXPECT_EQ(utf8(0xB1), "\u2592");
  EXPECT_EQ(utf8(0xB2), "\u2593");
  EXPECT_EQ(utf8(0xDB), "\u2588");
  EXPECT_EQ(utf8(0x1B), "\u2190") << "an escape byte never reaches the terminal";
  EXPECT_EQ(utf8('A'), "A");
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) seen.insert(cp437_to_unicode(static_cast<uint8_t>(b)));
  EXPECT_EQ(seen.size(), 255u);
  for (int b = 0x80; b < 256; ++b) {
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(b))), b);
  }
  EXPECT_FALSE(unicode_to_cp437(U'\u20AC').has_value());
}

TEST(ConsoleTarget, NeverChoosesTheLink) {
  struct Case {
    const char* name;
    ConsoleFacts facts;
    ConsoleChoice choice;
  };
  ConsoleFacts terminal;
  terminal.stdout_terminal = true;
  terminal.devtty_available = true;
  ConsoleFacts stdio_link = terminal;  // -Pstdio on a pty from a terminal program
  stdio_link.stdout_link = true;
  ConsoleFacts all_link;  // a host that hands us the line as 0, 1 and 2
  all_link.stdout_link = all_link.stderr_link = true;
  ConsoleFacts same_terminal = stdio_link;  // the link is the operator's terminal itself
  same_terminal.devtty_link = true;
  ConsoleFacts piped;  // stdout to a file, no terminal
  ConsoleFacts piped_tty = piped;
  piped_tty.devtty_available = true;
  ConsoleFacts closed_stdout;
  closed_stdout.stdout_open = false;
  ConsoleFacts handed_lines = stdio_link;  // plain lines under a terminal program
  handed_lines.lines_to_stderr = true;
  ConsoleFacts handed_all = all_link;  // ... that gave us its line as stderr too
  handed_all.lines_to_stderr = true;
  handed_all.devtty_available = true;
  const Case cases[] = {
      {"terminal", terminal, ConsoleChoice::kStdout},
      {"stdout is the link", stdio_link, ConsoleChoice::kDevTty},
      {"everything is the link", all_link, ConsoleChoice::kNowhere},
      {"the terminal is the link", same_terminal, ConsoleChoice::kStderr},
      {"stdout piped, no terminal", piped, ConsoleChoice::kStdout},
      {"stdout piped, a terminal", piped_tty, ConsoleChoice::kDevTty},
      {"stdout closed", closed_stdout, ConsoleChoice::kStderr},
      {"plain lines on a handed-over line", handed_lines, ConsoleChoice::kStderr},
      {"plain lines, stderr is the line", handed_all, ConsoleChoice::kDevTty},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_console(c.facts), c.choice) << c.name;
}

// A line console writing into a pipe; `terminal` picks the cursor forms.
struct Captured {
  explicit Captured(bool terminal) {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    console = std::make_unique<LineConsole>(fds[1], terminal);
  }
  ~Captured() {
    console.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string output() {
    console->flush();
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  int fds[2];
  std::unique_ptr<LineConsole> console;
};

TEST(LineConsole, WritesPlainLinesToAPipe) {
  Captured c(false);
  EXPECT_FALSE(c.console->is_screen());
  c.console->write("FOSSIL v1.13\xE0\r\n");
  EXPECT_EQ(c.console->column(), 1);
  c.console->write("ab\a");
  EXPECT_EQ(c.console->column(), 3);
  c.console->go_to(6, 99);  // pads to the column
  c.console->clear_to_eol();
  c.console->write("x\b");
  EXPECT_EQ(c.console->column(), 6);
  c.console->go_to(3, 1);  // left: a new line, then padding
  c.console->write("\xDB\xB0");
  c.console->set_window(1, 1, 10, 10);
  c.console->set_attribute(0x1F);
  EXPECT_EQ(c.console->attribute(), 0x1F);
  EXPECT_EQ(c.output(), "FOSSIL v1.13\u03B1\r\nab   x\b\n  \u2588\u2591");
}

TEST(LineConsole, MovesWithinTheLineOnATerminal) {
  Captured c(true);
  c.console->write("abc\a");
  c.console->go_to(10, 5);
  c.console->clear_to_eol();
  c.console->go_to(1, 5);
  EXPECT_EQ(c.output(), "abc\a\r\x1b[9C\x1b[K\r");
}

// On a terminal narrower than a progress line, each rewrite stays on one row (cut at the
// last column but one); a line ended by LF is shown whole.
TEST(LineConsole, ProgressShortensOnANarrowTerminal) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 20;
  size.ws_row = 10;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  {
    LineConsole console(slave, true);
    for (int i = 1; i <= 3; ++i) console.write("Block " + std::to_string(i) + " (1024 bytes) 957 cps \r");
    console.write("Receiving a-long-file-name.zip\r\n");
    console.write("0123456789012345678\r");
    console.flush();
  }
  std::string out;
  char buffer[1024];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  ::close(slave);
  EXPECT_EQ(out, "Block 1 (1024 bytes\rBlock 2 (1024 bytes\rBlock 3 (1024 bytes\r"
                 "Receiving a-long-file-name.zip\r\n0123456789012345678\r");
}

TEST(LineConsole, KeepsEverythingWrittenBeforeItEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    LineConsole console(fds[1], false);
    console.write("last words");
  }
  char buffer[64] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer - 1), 10);
  EXPECT_STREQ(buffer, "last words");
  ::close(fds[0]);
  ::close(fds[1]);
}

// The operator's console chooses its place again when the link opens, and lets what was
// written before go to the old place.
TEST(LineConsole, ChoosesAgainWhenTheLinkOpens) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  LinkIdentity link;
  {
    LineConsole console(link);
    console.write("");
    link.set_link(fds[0], fds[0]);
    console.write("");
    console.flush();
    link.clear();
    console.flush();
  }
  char byte;
  EXPECT_EQ(recv(fds[1], &byte, 1, MSG_DONTWAIT), -1) << "nothing was written to the link";
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tandro
