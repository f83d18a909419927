// The captured console (screen model, line mode, transcript) and the scripted keyboard.
#include <gtest/gtest.h>

#include <string>

#include "sim/scheduler.h"
#include "sim/scripted_keyboard.h"
#include "sim/sim_console.h"

namespace tandro::sim {
namespace {

// The window spans columns 5 to 10 and rows 2 to 4, so what it does must leave "outside" in row 1
// alone.
TEST(SimConsole, WritesWrapAndScrollInsideTheWindow) {
  SimConsole c(ConsoleConfig{true, 20, 6});
  c.write("outside");
  c.set_window(5, 2, 10, 4);  // six columns, three rows
  EXPECT_EQ(c.column(), 1);
  EXPECT_EQ(c.row(), 1);
  // Eight letters in six columns wrap to "abcdef" and "gh", and "line2" takes the third row. Each
  // of the two line feeds that follow, made on the last row, pushes the window up by one.
  c.write("abcdefgh\r\nline2\r\nline3\r\nline4");
  EXPECT_EQ(c.row_text(1), "outside");
  // Two lines scrolled out of the window's top ("abcdef", then "gh").
  EXPECT_EQ(c.row_text(2), "    line2");
  EXPECT_EQ(c.row_text(3), "    line3");
  EXPECT_EQ(c.row_text(4), "    line4");
  EXPECT_EQ(c.row_text(5), "");
  // The cursor counts from the window's corner: five letters of "line4" leave it at column 6 of
  // row 3, which is screen column 10, row 4.
  EXPECT_EQ(c.column(), 6);
  EXPECT_EQ(c.row(), 3);
}

TEST(SimConsole, ControlCharactersMoveTheCursor) {
  SimConsole c(ConsoleConfig{true, 20, 5});
  // BS only steps back, so X replaces the c. CR then returns to column 1, where Y replaces the a.
  // BEL is counted and moves nothing, which leaves the cursor at column 2.
  c.write("abc\bX\rY\a");
  EXPECT_EQ(c.row_text(1), "YbX");
  EXPECT_EQ(c.bells(), 1);
  c.write("\n");
  EXPECT_EQ(c.row(), 2);
  EXPECT_EQ(c.column(), 2) << "LF does not return the carriage";
  c.write("\r\b\b");
  EXPECT_EQ(c.column(), 1) << "BS stops at the window's edge";
}

TEST(SimConsole, AttributesAreKeptPerCell) {
  SimConsole c(ConsoleConfig{true, 20, 5});
  c.set_attribute(0x1E);
  c.write("hi");
  c.set_attribute(0x70);
  c.write("!");
  EXPECT_EQ(c.attribute_at(1, 1), 0x1E);
  EXPECT_EQ(c.attribute_at(3, 1), 0x70);
  // Setting an attribute colours later output only; this cell was never written and keeps the 0x07
  // it started with.
  EXPECT_EQ(c.attribute_at(4, 1), 0x07);
  c.go_to(2, 1);
  c.set_attribute(0x4F);
  // The clear includes the cursor's own cell and paints up to column 20 in the current attribute.
  c.clear_to_eol();
  EXPECT_EQ(c.row_text(1), "h");
  EXPECT_EQ(c.attribute_at(2, 1), 0x4F);
  EXPECT_EQ(c.attribute_at(20, 1), 0x4F);
}

TEST(SimConsole, ClearWindowAndPositionsStayInTheWindow) {
  SimConsole c(ConsoleConfig{true, 20, 5});
  c.write("keep\r\nkeep\r\nkeep");
  c.set_window(3, 2, 6, 3);
  c.set_attribute(0x20);
  c.clear_window();
  EXPECT_EQ(c.row_text(1), "keep");
  // The window starts at column 3, so clearing it takes "ep" and leaves the two letters to its
  // left.
  EXPECT_EQ(c.row_text(2), "ke");
  EXPECT_EQ(c.attribute_at(3, 2), 0x20);
  EXPECT_EQ(c.attribute_at(7, 2), 0x07);
  // Window position 3,2 is screen position 5,3, since the window's corner is at 3,2.
  c.go_to(3, 2);
  c.write("Z");
  EXPECT_EQ(c.char_at(5, 3), 'Z');
  c.go_to(5, 9);  // beyond the window: clamped to its last cell
  EXPECT_EQ(c.column(), 4);
  EXPECT_EQ(c.row(), 2);
  c.write("!");  // the window's last cell: the cursor wraps and the window scrolls
  EXPECT_EQ(c.char_at(5, 2), 'Z');
  EXPECT_EQ(c.char_at(6, 2), '!');
  EXPECT_EQ(c.row_text(3), "ke");
  c.set_window(30, 1, 0, 1);  // corners swapped and off the screen: put right and clamped
  EXPECT_EQ(c.window_left(), 1);
  EXPECT_EQ(c.window_right(), 20);
  EXPECT_EQ(c.window_top(), 1);
  EXPECT_EQ(c.window_bottom(), 1);
}

TEST(SimConsole, Cp437IsShownAsUnicode) {
  SimConsole c(ConsoleConfig{true, 10, 3});
  c.write("\xC9\xCD\xBB\r\n\xB0\xDB\xE0");
  EXPECT_EQ(c.row_text(1), "╔═╗");
  EXPECT_EQ(c.row_text(2), "░█α");
  // Each of the three rows ends in a newline, the empty last one too.
  EXPECT_EQ(c.dump(), "╔═╗\n░█α\n\n");
  EXPECT_EQ(c.find_row("█"), 2);
  EXPECT_EQ(c.row_bytes(1).substr(0, 3), "\xC9\xCD\xBB");
}

TEST(SimConsole, LineModeIsAPrinterAndTheTranscriptIsRaw) {
  SimConsole c(ConsoleConfig{false, 80, 25});
  EXPECT_FALSE(c.is_screen());
  // A window has no effect in line mode: the "Receiving" line below is longer than ten columns and
  // still stays in one piece.
  c.set_window(1, 1, 10, 10);
  c.write("(status 1)");
  c.write("\r(status 2)\r\n");
  c.write("Receiving \xB1\xB1 done\r\nhalf");
  // Only the column counts for a printer's line: clearing from column 3 cuts "half" to "ha". The
  // transcript and plain_text follow the written bytes, so both still show "half".
  c.go_to(3, 9);
  c.clear_to_eol();
  EXPECT_EQ(c.printer().lines(), (std::vector<std::string>{"(status 2)", "Receiving \xB1\xB1 done"}));
  EXPECT_EQ(c.printer().current(), "ha");
  EXPECT_EQ(c.transcript(), "(status 1)\r(status 2)\r\nReceiving \xB1\xB1 done\r\nhalf");
  EXPECT_EQ(c.plain_text(), "(status 2)\nReceiving ▒▒ done\nhalf");
}

TEST(ScriptedKeyboard, KeysComeAtTheirTimes) {
  Scheduler scheduler;
  std::vector<Key> keys = type_text(100, "ab", 50);
  // This key is added last but is due first, so the script need not be given in order of time.
  keys.push_back(Key{20, kControlDKey});
  ScriptedKeyboard kb(scheduler, End::a, keys);
  EXPECT_TRUE(kb.present());
  EXPECT_FALSE(kb.key_waiting());
  while (scheduler.now_ms() < 20) scheduler.yield(End::a);
  ASSERT_TRUE(kb.key_waiting());
  EXPECT_EQ(kb.read_key(), kControlDKey);
  EXPECT_FALSE(kb.key_waiting());
  while (scheduler.now_ms() < 150) scheduler.yield(End::a);
  EXPECT_EQ(key_char(kb.read_key()), 'a');
  EXPECT_EQ(key_char(kb.read_key()), 'b');
  EXPECT_FALSE(kb.present()) << "the script is done";
  kb.press(control_x_abort(150));
  EXPECT_TRUE(kb.present());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kb.read_key(), kControlXKey);
  // One Ctrl-D, two letters and four Ctrl-X make seven.
  EXPECT_EQ(kb.keys_read(), 7u);
}

TEST(ScriptedKeyboard, PresenceCanBeFixed) {
  Scheduler scheduler;
  ScriptedKeyboard always(scheduler, End::a, {}, KeyboardPresence::always);
  ScriptedKeyboard never(scheduler, End::b, type_text(0, "x"), KeyboardPresence::never);
  EXPECT_TRUE(always.present());
  EXPECT_FALSE(never.present());
  // The fixed presence alters only what present() says; the scripted key still comes.
  EXPECT_TRUE(never.key_waiting());
}

}  // namespace
}  // namespace tandro::sim
