/*
 * Draws the windowed display on a simulated console and reads the result back as characters,
 * attributes, window bounds and a transcript. Most full-screen tests begin with start_like_main,
 * which prints the banner and draws the main screen, leaving the Top window selected; put then
 * writes into whichever window is current. Options, totals and the serial line belong to the rig,
 * and tests change them between calls to see what the next update shows. The remaining tests cover
 * line mode, where the same calls print plain lines or nothing, and the filter that turns control
 * bytes in remote text into visible characters.
 */
#include "display/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "display_rig.h"
#include "driver/main_sequence.h"

namespace tandro::display_test {
namespace {

using namespace std::string_literals;

// Column comes first, and both count from 1. The substr calls on row_bytes count from 0, so column
// 24 is index 23 there.
uint8_t at(const DisplayRig& rig, int column, int row) { return rig.console.char_at(column, row); }

// The print has to come before the drawing: its leading line end puts the banner on row 2, above
// the first frame on row 3, where the layout test expects it to survive.
void start_like_main(DisplayRig& rig) {
  rig.screen().print("\r\n%s\r\n", kBanner);
  rig.screen().draw_main_screen();
}

TEST(ScreenLayout, FramesTitlesHintAndCleanAreas) {
  DisplayRig rig;
  start_like_main(rig);

  // Rows 1 and 2 keep what was printed before; the last row is never cleared.
  EXPECT_EQ(rig.row(2), kBanner);
  // 0x07 is the attribute the console starts with. The drawing clears with 0x0F, so this value
  // shows that row 1 was left alone.
  EXPECT_EQ(rig.console.attribute_at(1, 25), 0x07);

  // The Top frame: double line with single corners on top, single lines elsewhere.
  EXPECT_EQ(at(rig, 1, 3), 0xD5);
  EXPECT_EQ(at(rig, 2, 3), 0xCD);
  EXPECT_EQ(at(rig, 80, 3), 0xB8);
  EXPECT_EQ(at(rig, 1, 6), 0xC0);
  EXPECT_EQ(at(rig, 40, 6), 0xC4);
  EXPECT_EQ(at(rig, 80, 6), 0xD9);
  EXPECT_EQ(at(rig, 1, 4), 0xB3);
  EXPECT_EQ(at(rig, 80, 5), 0xB3);
  EXPECT_EQ(rig.console.attribute_at(1, 3), 0x07);

  // The banner is 31 characters: (79 - 31) / 2 + 0 = column 24, framed by blanks.
  EXPECT_EQ(rig.console.row_bytes(3).substr(23, 33), " "s + kBanner + " ");
  // The framing blank takes column 24, so column 25 is the banner's first letter and shows the
  // title colour.
  EXPECT_EQ(rig.console.attribute_at(25, 3), 0x4F);
  // "InComing Files": (48 - 14) / 2 + 0 = column 17.
  EXPECT_EQ(rig.console.row_bytes(7).substr(16, 16), " InComing Files ");

  // The hint on the Settings window's bottom border: (29 - 18) / 2 + 50 = column 55.
  EXPECT_EQ(rig.console.row_bytes(20).substr(54, 20), " ^X^X^X^X to abort! ");
  EXPECT_EQ(rig.console.attribute_at(56, 20), 0x2F);
  EXPECT_EQ(at(rig, 51, 20), 0xC0);

  // Text areas, with their blank first column, in the window colour; the gap column 50 in
  // the clearing colour.
  EXPECT_EQ(rig.console.attribute_at(2, 8), 0x1F);
  // Column 48 is still window colour, so the text area is coloured to its far end and not just
  // where text has been written.
  EXPECT_EQ(rig.console.attribute_at(48, 12), 0x1F);
  EXPECT_EQ(rig.console.attribute_at(50, 10), 0x0F);

  // The Top window is selected, its cursor on the second text row.
  EXPECT_EQ(rig.screen().current(), Window::kTop);
  // The frame's top border is row 3, which makes the second text row screen row 5. Text starts in
  // column 3, after the border and the blank column, hence index 2 below.
  rig.screen().put("hello");
  EXPECT_EQ(rig.console.row_bytes(5).substr(2, 5), "hello");
}

// Up to 30 rows the 25-row layout is kept; from 31 on the windows stretch. At 31 rows the upper
// windows end at 15 and the Outgoing ones start at 17, leaving row 16 free. The Batch window keeps
// its four rows at each height and follows directly below Settings, for example 26 to 29 under a
// bottom of 25.
TEST(ScreenLayout, TallScreensGrowFromThirtyOneRows) {
  struct Case {
    int rows;
    int in_bottom, out_top, out_bottom, settings_bottom, batch_top, batch_bottom;
  } cases[] = {
      {25, 13, 14, 20, 20, 21, 24},
      {30, 13, 14, 20, 20, 21, 24},
      {31, 15, 17, 25, 25, 26, 29},
      {43, 21, 23, 37, 37, 38, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    DisplayRig rig(screen_of(c.rows));
    start_like_main(rig);
    Screen& s = rig.screen();
    EXPECT_EQ(s.window(Window::kIncomingFiles).bottom, c.in_bottom);
    // The chat windows are not drawn here, but their bounds must already match the file windows
    // whose rows they share.
    EXPECT_EQ(s.window(Window::kIncomingChat).bottom, c.in_bottom);
    EXPECT_EQ(s.window(Window::kOutgoingFiles).top, c.out_top);
    EXPECT_EQ(s.window(Window::kOutgoingChat).top, c.out_top);
    EXPECT_EQ(s.window(Window::kOutgoingFiles).bottom, c.out_bottom);
    EXPECT_EQ(s.window(Window::kOutgoingChat).bottom, c.out_bottom);
    EXPECT_EQ(s.window(Window::kSettings).bottom, c.settings_bottom);
    EXPECT_EQ(s.window(Window::kBatchStatus).top, c.batch_top);
    EXPECT_EQ(s.window(Window::kBatchStatus).bottom, c.batch_bottom);
    // Extra rows go to the windows below: the Top window's last row and the column where Settings
    // starts are the same at each height.
    EXPECT_EQ(s.window(Window::kTop).bottom, 6);
    EXPECT_EQ(s.window(Window::kSettings).left, 51);
    // The frames are drawn where the table says.
    EXPECT_EQ(at(rig, 1, c.batch_top), 0xD5);
    EXPECT_EQ(at(rig, 80, c.batch_bottom), 0xD9);
    EXPECT_EQ(at(rig, 1, c.out_top), 0xD5);
    EXPECT_EQ(at(rig, 80, c.settings_bottom), 0xD9);
  }
}

TEST(ScreenWindows, EachWindowKeepsItsCursor) {
  DisplayRig rig;
  start_like_main(rig);
  Screen& s = rig.screen();
  s.select_window(Window::kIncomingFiles);
  s.put("in1");
  s.select_window(Window::kOutgoingFiles);
  s.put("out1");
  // Going back must restore the saved cursor, so "in2" continues the line after "in1" instead of
  // starting over or landing in the Outgoing window.
  s.select_window(Window::kIncomingFiles);
  s.put("in2");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 2), "in1in2");
  EXPECT_EQ(rig.area_row(Window::kOutgoingFiles, 2), "out1");

  // A chat window that was never drawn cannot be selected.
  s.select_window(Window::kIncomingChat);
  // The refused selection leaves the previous window current, so the "3" below still lands behind
  // "in2".
  EXPECT_EQ(s.current(), Window::kIncomingFiles);
  s.put("3");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 2), "in1in23");

  // No window: the cursor is kept for the next visit.
  s.select_window(Window::kNone);
  EXPECT_EQ(s.current(), Window::kNone);
  // Seven characters stand on the line ("in1in23"), so the kept cursor is at column 8, counted
  // from 1 inside the text area and not across the screen.
  EXPECT_EQ(s.window(Window::kIncomingFiles).cursor_column, 8);

  // Text scrolls inside the window and nowhere else.
  s.select_window(Window::kIncomingFiles);
  // The window has five text rows (8 to 12) and the cursor is on the second. Three line ends reach
  // the last row and the other three scroll, which pushes "in1in23" out and leaves "line" on the
  // first row.
  for (int i = 0; i < 6; ++i) s.put("\r\nline");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 1), "line");
  // Rows 13 and 14 hold this window's bottom border and the Outgoing window's top border;
  // scrolling must leave both in place.
  EXPECT_EQ(at(rig, 1, 14), 0xD5);
  EXPECT_EQ(at(rig, 1, 13), 0xC0);
}

TEST(ScreenWindows, FixedWindowsDrawFramesButNeverRedirect) {
  DisplayRig rig;
  rig.options().fixed_windows = 1;
  start_like_main(rig);
  Screen& s = rig.screen();
  EXPECT_EQ(at(rig, 1, 7), 0xD5);
  EXPECT_EQ(at(rig, 51, 7), 0xD5);
  s.select_window(Window::kIncomingFiles);
  // The frame is there, yet the selection gives no current window, and the console's own output
  // area stays the whole 80 by 25 screen.
  EXPECT_EQ(s.current(), Window::kNone);
  EXPECT_EQ(rig.console.window_left(), 1);
  EXPECT_EQ(rig.console.window_top(), 1);
  EXPECT_EQ(rig.console.window_right(), 80);
  EXPECT_EQ(rig.console.window_bottom(), 25);
}

TEST(ScreenWindows, TitlesCountFilesWithTheRightPlural) {
  struct Case {
    uint16_t files;
    int32_t bytes;
    const char* incoming;
    const char* outgoing;
  } cases[] = {
      {0, 0, "0 InComing Files, 0 bytes", "0 OutGoing Files, 0 bytes"},
      {1, 100, "1 InComing File, 100 bytes", "1 OutGoing File, 100 bytes"},
      {2, 123456, "2 InComing Files, 123456 bytes", "2 OutGoing Files, 123456 bytes"},
  };
  for (const Case& c : cases) {
    DisplayRig rig;
    start_like_main(rig);
    // Output is left in the middle of a line in the Outgoing window. The title updates write on
    // the border rows 7 and 14, so they have to put window, cursor and colour back for the "c"
    // that follows.
    rig.screen().select_window(Window::kOutgoingFiles);
    rig.screen().put("ab");
    rig.totals().rx_file_count = rig.totals().tx_file_count = c.files;
    rig.totals().rx_batch_bytes = rig.totals().tx_batch_bytes = c.bytes;
    rig.screen().update_incoming_title();
    rig.screen().update_outgoing_title();
    EXPECT_EQ(rig.screen().window(Window::kIncomingFiles).title, c.incoming);
    EXPECT_NE(rig.console.row_bytes(7).find(" "s + c.incoming + " "), std::string::npos);
    EXPECT_NE(rig.console.row_bytes(14).find(" "s + c.outgoing + " "), std::string::npos);
    // Output carries on where it was.
    rig.screen().put("c");
    EXPECT_EQ(rig.area_row(Window::kOutgoingFiles, 2), "abc");
    // Row 16 is the window's second text row and columns 3 to 5 hold "abc", so this cell is the
    // "c" written after the updates, in the window colour.
    EXPECT_EQ(rig.console.attribute_at(5, 16), 0x1F);
  }
}

TEST(ScreenSettings, FullScreenWindow) {
  DisplayRig rig;
  Options& o = rig.options();
  o.open_speed = 19200;
  o.ack_window = 4;
  o.block_size = 2048;
  o.cts_handshake = 0;
  o.resume = 1;
  o.allow_overwrite = 1;
  // Bytes above 0x7F pass the filter unchanged, so this one must show up in the Remote version
  // line exactly as received.
  rig.session.handshake.remote_version = "1.13\xE0";
  start_like_main(rig);
  rig.screen().show_port_line();
  rig.screen().show_settings();
  // Labels are padded on the left to 16 characters, which lines up the colons. A handshake that is
  // off is still listed, as OFF.
  const char* expected[] = {
      "    COM1 open at: 19200", "  Remote version: 1.13\xE0", "      ACK window: 4",  "      Block size: 2048",
      "         ON/XOFF: ON",    "   CTS handshake: OFF",     "   RTS handshake: ON", "  Slow handshake: OFF",
      "  Resume aborted: ON",    "    Keep partial: OFF",     " Allow overwrite: ON",
  };
  for (int i = 0; i < 11; ++i) EXPECT_EQ(rig.area_row(Window::kSettings, i + 1), expected[i]) << i;
  // The window spans rows 7 to 20 and so has 12 text rows. The eleven lines leave the last one
  // free for the Telnet line.
  EXPECT_EQ(rig.area_row(Window::kSettings, 12), "");
  // A line that speaks telnet takes the last row.
  rig.serial.telnet = true;
  rig.screen().show_settings();
  EXPECT_EQ(rig.area_row(Window::kSettings, 11), " Allow overwrite: ON");
  EXPECT_EQ(rig.area_row(Window::kSettings, 12), "          Telnet: ON");
  rig.serial.telnet = false;

  // Acks off, a port of its own, and a remote version that tries to drive the terminal.
  o.acks_disabled = 1;
  // With a port base of its own the port is no longer named by its COM number, and the line reads
  // COMx.
  o.port_base = 0x2F8;
  rig.session.handshake.remote_version = "\x1b[2J";
  // The escape byte becomes "^[" and the rest is kept, which gives "^[[2J" as plain text and
  // leaves the lines around it intact.
  rig.screen().show_settings();
  EXPECT_EQ(rig.area_row(Window::kSettings, 1), "    COMx open at: 19200");
  EXPECT_EQ(rig.area_row(Window::kSettings, 2), "  Remote version: ^[[2J");
  EXPECT_EQ(rig.area_row(Window::kSettings, 3), "      ACK window: NONE");

  // The chat windows cover the Settings window: nothing is written.
  rig.screen().chat_open = true;
  o.block_size = 512;
  rig.screen().show_settings();
  // The old 2048 is still there although the option is now 512, which proves that the call wrote
  // nothing.
  EXPECT_EQ(rig.area_row(Window::kSettings, 4), "      Block size: 2048");
}

TEST(ScreenLineMode, PlainLinesOnly) {
  DisplayRig rig;
  rig.options().full_screen = 0;  // -NF
  rig.options().open_speed = 2400;
  rig.options().slow_handshake = 1;
  rig.options().cts_handshake = 0;
  Screen& s = rig.screen();
  s.draw_main_screen();
  s.select_window(Window::kIncomingFiles);
  // Drawing and selecting must produce no output at all in line mode, because there are no frames
  // or windows to address.
  EXPECT_EQ(rig.console.transcript(), "");
  EXPECT_EQ(s.current(), Window::kNone);

  rig.totals().rx_file_count = 1;
  rig.totals().rx_batch_bytes = 100;
  s.update_incoming_title();
  s.show_port_line();
  s.show_settings();
  // The changed options show in the second settings line: XON/XOFF drops out of the handshake
  // list, and the window reads NONE although ack_window still holds its default of 8.
  rig.options().acks_disabled = 1;
  rig.options().xon_xoff = 0;
  s.show_settings();
  EXPECT_EQ(rig.console.transcript(),
            "1 InComing File, 100 bytes\r\n"
            "\r\nCOM1: 2400 bps\r\n"
            "Window: 8  Block size: 1024  Handshake: XON/XOFF RTS SLOW\r\n"
            "Window: NONE  Block size: 1024  Handshake: RTS SLOW\r\n");
}

TEST(ScreenLineMode, AConsoleThatIsNoScreenTurnsFullScreenOff) {
  DisplayRig rig(line_console());
  // The option is still on before the drawing; draw_main_screen is the call that looks at the
  // console and turns it off.
  EXPECT_EQ(rig.options().full_screen, 1);
  rig.screen().draw_main_screen();
  EXPECT_EQ(rig.options().full_screen, 0);
  EXPECT_FALSE(rig.screen().full_screen());
  EXPECT_EQ(rig.console.transcript(), "");

  // One column short of the 80 that the frames need, so the drawing falls back to line mode here
  // too.
  DisplayRig small(sim::ConsoleConfig{true, 79, 25});
  small.screen().draw_main_screen();
  EXPECT_EQ(small.options().full_screen, 0);
}

TEST(ScreenClose, LastRowInTheStartingAttribute) {
  DisplayRig rig(screen_of(30));
  start_like_main(rig);
  rig.screen().select_window(Window::kBatchStatus);
  // Output was going to the Batch window. Closing has to lift that and move to the last row, so
  // the next text starts at column 1 of row 30.
  rig.screen().close_display();
  rig.screen().put("Tandro finished!");
  EXPECT_EQ(rig.row(30), "Tandro finished!");
  EXPECT_EQ(rig.console.attribute_at(1, 30), 0x07);
  // Column 60 lies past the text, so the whole row and not just the written part has the starting
  // attribute.
  EXPECT_EQ(rig.console.attribute_at(60, 30), 0x07);
  // Nothing is redirected after the end.
  rig.screen().select_top_window();
  EXPECT_EQ(rig.screen().current(), Window::kNone);
}

TEST(RemoteText, HostileCorpusCannotReachTheTerminal) {
  // The stream form keeps CR, LF, backspace and BEL, which running text needs; the line form turns
  // these into visible pairs too, so the text cannot leave its line. Some literals are split
  // because a hex escape would take in a following hex digit, and those with a zero byte need the
  // s suffix to keep their full length.
  struct Case {
    std::string in, stream, line;
  } cases[] = {
      {"\x1b]0;owned\x07", "^[]0;owned\x07", "^[]0;owned^G"},        // OSC title, BEL-ended
      {"\x1b]52;c;SGVsbG8=\x1b\\", "^[]52;c;SGVsbG8=^[\\", "^[]52;c;SGVsbG8=^[\\"},  // OSC 52
      {"\x1b[2J\x1b[?1049h", "^[[2J^[[?1049h", "^[[2J^[[?1049h"},     // CSI
      {"\x1b[21t\x1b[c", "^[[21t^[[c", "^[[21t^[[c"},                 // title report, DA
      {"\x1bP$q\"p\x1b\\", "^[P$q\"p^[\\", "^[P$q\"p^[\\"},           // DECRQSS
      {"\x1b[0;59;\"dir\";13p", "^[[0;59;\"dir\";13p", "^[[0;59;\"dir\";13p"},  // key remap
      {"\x1b", "^[", "^["},
      {"a\x7f" "b", "a^?b", "a^?b"},
      {"\x00\x01\x1f"s, "^@^A^_", "^@^A^_"},
      {"\x9b" "6n\x9d", "\x9b" "6n\x9d", "\x9b" "6n\x9d"},  // code-page 437 letters, not C1
      {"ok\r\n\b\a", "ok\r\n\b\a", "ok^M^J^H^G"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_printable(c.in), c.stream);
    EXPECT_EQ(make_printable_line(c.in), c.line);
  }
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    // The unsigned type matters: with a signed char, bytes from 0x80 up would compare as negative
    // and fail the range check.
    for (uint8_t out : make_printable(one)) {
      const bool allowed = out >= 0x20 || out == '\r' || out == '\n' || out == '\b' || out == '\a';
      EXPECT_TRUE(allowed && out != 0x7F) << b;
    }
    for (uint8_t out : make_printable_line(one)) EXPECT_TRUE(out >= 0x20 && out != 0x7F) << b;
  }

  // Through the Screen: the console never receives the escape.
  DisplayRig rig;
  start_like_main(rig);
  rig.screen().put_remote("\x1b]0;owned\x07");
  EXPECT_EQ(rig.console.transcript().find("\x1b]0;"), std::string::npos);
  // Only the escape byte is spelled out, as two characters; the rest of the sequence appears as
  // ordinary text at the Top window's cursor.
  EXPECT_EQ(rig.console.row_bytes(5).substr(2, 10), "^[]0;owned");
}

}  // namespace
}  // namespace tandro::display_test
