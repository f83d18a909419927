// Key codes from terminal bytes, and the real keyboard over a pty.
#include "platform/posix_keyboard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/key_decoder.h"
#include "platform/link_identity.h"
#include "platform/signals.h"

namespace tandro {
namespace {

// Feeds all bytes at time 0, so `settle_at_ms` is how long an unfinished sequence at the end has
// been waiting when the decoder must decide about it.
std::vector<uint16_t> decode(const std::string& bytes, int64_t settle_at_ms) {
  KeyDecoder decoder;
  decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  decoder.settle(settle_at_ms);
  std::vector<uint16_t> keys;
  while (decoder.has_key()) keys.push_back(decoder.next_key());
  return keys;
}

// A key code holds the scan code in the high byte and the character in the low byte: 'a' is 1Eh
// and 61h. Cursor and function keys have a zero low byte, and characters that came as multi-byte
// UTF-8 have a zero scan code with their code page 437 byte.
TEST(KeyDecoder, TerminalBytesBecomePcKeyCodes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> keys;
  };
  // Unknown but complete sequences vanish whole: ESC [99~ followed by z yields just z. Broken
  // UTF-8 is dropped without swallowing what follows, so the z after a lone C3h lead byte
  // survives. Alt-x arrives as ESC and x and stays two keys.
  const std::vector<Case> cases = {
      {"letter", "a", {0x1E61}},
      {"capital", "X", {0x2D58}},
      {"Control-X", "\x18", {0x2D18}},
      {"Control-D", "\x04", {0x2004}},
      {"Control-C", "\x03", {0x2E03}},
      {"Enter", "\r", {0x1C0D}},
      {"Backspace as DEL", "\x7f", {0x0E08}},
      {"Backspace as BS", "\b", {0x0E08}},
      {"digit and space", "1 ", {0x0231, 0x3920}},
      {"CSI up", "\x1b[A", {0x4800}},
      {"SS3 up", "\x1bOA", {0x4800}},
      {"cursor keys", "\x1b[B\x1b[C\x1b[D", {0x5000, 0x4D00, 0x4B00}},
      {"with modifiers", "\x1b[1;5C", {0x4D00}},
      {"home end", "\x1b[H\x1bOF\x1b[1~\x1b[4~", {0x4700, 0x4F00, 0x4700, 0x4F00}},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
      {"F1 vt", "\x1b[11~", {0x3B00}},
      {"F5-F12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {0x3F00, 0x4000, 0x4400, 0x8500, 0x8600}},
      {"Linux console F1", "\x1b[[A", {0x3B00}},
      {"unknown sequence", "\x1b[99~z", {0x2C7A}},
      {"Alt-x", "\x1bx", {0x011B, 0x2D78}},
      {"two Escapes", "\x1b\x1b", {0x011B, 0x011B}},
      {"UTF-8 to code page 437", "\xc3\xa9\xe2\x95\x94", {0x0082, 0x00C9}},
      {"UTF-8 with no code-page 437 form", "\xe2\x82\xac!", {0x0221}},
      {"broken UTF-8", "\xa9\xc3z", {0x2C7A}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes, 1000), c.keys) << c.name;
  }
}

TEST(KeyDecoder, EscapeWaitsForTheRestOfASequence) {
  KeyDecoder decoder;
  const uint8_t esc = 0x1B;
  decoder.feed(&esc, 1, 0);
  // One millisecond short of the limit the Escape is still held, and the rest arriving at that
  // same moment must join it into a single cursor key.
  decoder.settle(kEscapeWaitMs - 1);
  EXPECT_FALSE(decoder.has_key());
  const uint8_t rest[] = {'[', 'A'};
  decoder.feed(rest, 2, kEscapeWaitMs - 1);
  ASSERT_TRUE(decoder.has_key());
  EXPECT_EQ(decoder.next_key(), 0x4800);

  // Alone for long enough, it is the Escape key; a half sequence gives back what was typed.
  EXPECT_EQ(decode("\x1b", kEscapeWaitMs), std::vector<uint16_t>{0x011B});
  // The held bytes come out in the order typed: Escape, then '[' as 1A5Bh.
  EXPECT_EQ(decode("\x1b[", kEscapeWaitMs), (std::vector<uint16_t>{0x011B, 0x1A5B}));
  EXPECT_TRUE(decode("\x1b[", kEscapeWaitMs - 1).empty());

  // An overlong parameter run is no key and is not held for ever.
  KeyDecoder flood;
  // 200 digits and no final byte, so the sequence never completes by itself.
  const std::string junk = "\x1b[" + std::string(200, '1');
  flood.feed(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), 0);
  flood.settle(1000);
  // Digits may come out as keys here, but an Escape must not, since the user did not press it
  // alone.
  EXPECT_FALSE(flood.holding());
  while (flood.has_key()) EXPECT_NE(key_char(flood.next_key()), 0x1B);
}

// Monotonic time, so that a change of the system clock cannot stretch or cut the deadlines below.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A terminal pair: the test types into the master, and the keyboard opens the slave by its path.
// O_NOCTTY keeps either end from becoming the test process's controlling terminal.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    // `ptsname` may return a static buffer that a later call overwrites, so the path is copied at
    // once.
    slave_path = ptsname(master);
    // Held open so that the slave's settings outlive the keyboard's own descriptor.
    watcher = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (watcher >= 0) ::close(watcher);
    if (master >= 0) ::close(master);
  }
  void type(const std::string& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int master = -1;
  int watcher = -1;
  std::string slave_path;
};

// Polls until `count` keys have come or five seconds have passed. On a timeout it returns the keys
// it has, so the caller's comparison fails instead of the test hanging.
std::vector<uint16_t> read_keys(PosixKeyboard& keyboard, size_t count) {
  std::vector<uint16_t> keys;
  const int64_t end = now_ms() + 5000;
  while (keys.size() < count && now_ms() < end) {
    if (keyboard.key_waiting()) {
      keys.push_back(keyboard.read_key());
    } else {
      // With no descriptors, `poll` is just a 2 ms sleep.
      poll(nullptr, 0, 2);
    }
  }
  return keys;
}

TEST(PosixKeyboard, ReadsKeysFromARawTerminalAndRestoresIt) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.watcher, &before), 0);
  LinkIdentity link;
  PosixKeyboard keyboard(link, pty.slave_path);
  EXPECT_TRUE(keyboard.present());
  termios during{};
  // Settings belong to the terminal and not to a descriptor, so the watcher sees what the keyboard
  // changed through its own.
  tcgetattr(pty.watcher, &during);
  // Without ICANON bytes arrive unbuffered by line, without ISIG Control-C is a byte and not a
  // signal, and without ICRNL Enter stays a carriage return, which decodes to 1C0Dh.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(during.c_iflag & ICRNL, 0u);
  EXPECT_EQ(during.c_oflag, before.c_oflag) << "output processing is kept for the console";

  pty.type("a\x18\r\x1b[A\x1bOP\x1b[24~");
  EXPECT_EQ(read_keys(keyboard, 6), (std::vector<uint16_t>{0x1E61, 0x2D18, 0x1C0D, 0x4800, 0x3B00, 0x8600}));
  // Nothing follows this Escape, so the key appears only after the escape wait has run out;
  // `read_keys` keeps asking until then.
  pty.type("\x1b");
  EXPECT_EQ(read_keys(keyboard, 1), std::vector<uint16_t>{0x011B});

  keyboard.restore();
  termios after{};
  tcgetattr(pty.watcher, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_FALSE(keyboard.present());
}

TEST(PosixKeyboard, IsAbsentWithoutATerminalOrOnceItsInputEnds) {
  LinkIdentity link;
  PosixKeyboard none(link, "/nonexistent/tty");
  EXPECT_FALSE(none.present());
  EXPECT_FALSE(none.key_waiting());

  Pty pty;
  PosixKeyboard keyboard(link, pty.slave_path);
  EXPECT_TRUE(keyboard.present());
  ::close(pty.master);
  // Keeps the destructor from closing the number a second time, when it might already belong to
  // another file.
  pty.master = -1;
  const int64_t end = now_ms() + 5000;
  while (keyboard.present() && now_ms() < end) poll(nullptr, 0, 2);
  EXPECT_FALSE(keyboard.present());
}

TEST(PosixKeyboard, LetsGoOfATerminalThatBecomesTheLink) {
  Pty pty;
  termios before{};
  tcgetattr(pty.watcher, &before);
  LinkIdentity link;
  PosixKeyboard keyboard(link, pty.slave_path);
  ASSERT_TRUE(keyboard.present());
  // The watcher is a different descriptor from the keyboard's, so the link has to be recognised as
  // the same terminal and not by descriptor number.
  link.set_link(pty.watcher, pty.watcher);
  EXPECT_FALSE(keyboard.present());
  termios after{};
  tcgetattr(pty.watcher, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // This byte now belongs to the link; the keyboard must not take it as a key.
  pty.type("a");
  EXPECT_FALSE(keyboard.key_waiting());
}

TEST(PosixKeyboard, ACrashStillPutsTheTerminalBack) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.watcher, &before), 0);
  std::fflush(nullptr);  // the child must not repeat buffered test output
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through `_exit` or `abort`, so it never returns into the test runner. `abort`
  // runs no destructors either, so the terminal can be put back only by the signal handling
  // installed here.
  if (child == 0) {
    signals::install();
    LinkIdentity link;
    PosixKeyboard keyboard(link, pty.slave_path);
    keyboard.present();
    termios raw{};
    tcgetattr(pty.watcher, &raw);
    // If the terminal was never made raw, finding it unchanged afterwards would prove nothing.
    // Exit code 2 makes the parent's WIFSIGNALED check fail instead.
    if (raw.c_lflag & ICANON) _exit(2);
    abort();
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // After restoring the terminal the handler must still let the signal end the process, so that
  // the parent sees the real cause.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  termios after{};
  tcgetattr(pty.watcher, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(PosixKeyboard, SigtermTypesFourControlX) {
  signals::install();
  LinkIdentity link;
  PosixKeyboard keyboard(link, "/nonexistent/tty");
  EXPECT_FALSE(keyboard.present());
  // `raise` returns only after the handler has run, so the keys can be checked at once. With no
  // terminal the keyboard counts as present just while these keys are pending, and is absent again
  // once they are read.
  raise(SIGTERM);
  EXPECT_TRUE(keyboard.present());
  std::vector<uint16_t> keys;
  while (keyboard.key_waiting()) keys.push_back(keyboard.read_key());
  EXPECT_EQ(keys, std::vector<uint16_t>(kControlXPerTerminate, kControlXKey));
  EXPECT_FALSE(keyboard.present());
}

}  // namespace
}  // namespace tandro
