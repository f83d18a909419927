/*
 * Drives the status line code through a display rig with a simulated console and compares the text
 * that results. A test sets the batch totals and the clock, calls a status method and then reads
 * window rows, in full-screen mode, or the characters written, in line mode. The layout is drawn
 * before any status call, and begin_incoming_line() comes before a file line or a directly drawn
 * bar, because both are placed relative to the cursor it leaves. The totals are shared state:
 * error numbering, the choice between a shared and a whole line, and the batch estimate all follow
 * from what a test stored there.
 */
#include "display/status_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "display_rig.h"

namespace tandro::display_test {
namespace {

using namespace std::string_literals;

// A full-screen rig with the layout drawn.
struct FullScreen : DisplayRig {
  FullScreen() { screen().draw_main_screen(); }
};

// Builds the expected bar, full cells first. The counts are columns and must not be negative,
// since std::string would take them as huge lengths.
std::string bar(int filled, int empty) { return std::string(filled, '\xDB') + std::string(empty, '\xB0'); }

// The form changes at 60 and at 3600 seconds, so the cases sit on both sides of each limit. The
// largest uint16_t, 65535, is 18 * 3600 + 12 * 60 + 15, hence 18:12:15.
TEST(FormatDuration, ThreeForms) {
  struct Case {
    uint16_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 seconds"},         {59, "59 seconds"},         {60, "01:00 minutes"},
      {61, "01:01 minutes"},    {3599, "59:59 minutes"},    {3600, "1:00:00 min"},
      {3661, "1:01:01 min"},    {65535, "18:12:15 min"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(ErrorLines, IncomingErrorReplacesThePreviousOneAndCounts) {
  FullScreen rig;
  rig.status().show_incoming_error("Receive timeout");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 2), "Error 1: Receive timeout");
  rig.status().show_incoming_error("Bad CRC");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 2), "Error 2: Bad CRC");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 3), "");
  EXPECT_EQ(rig.totals().rx_error_count, 2);

  // A new file resets the count (the receive side does that); numbering starts again.
  rig.totals().rx_error_count = 0;
  // With the count back at zero the next error takes row 3 instead of replacing the line on row 2,
  // so the count decides the place as well as the number.
  rig.status().show_incoming_error("Receive timeout");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 3), "Error 1: Receive timeout");
}

TEST(ErrorLines, IncomingErrorIsCutAtFortyFiveCharacters) {
  FullScreen rig;
  const std::string text(60, 'x');
  rig.status().show_incoming_error(text);
  // The limit covers the prefix too: "Error 1: " takes 9 columns, which leaves 45 - 9 = 36 of the
  // 60 characters.
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 2), "Error 1: " + std::string(36, 'x'));
}

TEST(ErrorLines, OutgoingErrorCarriesTheBlockNumberUncut) {
  FullScreen rig;
  rig.status().show_outgoing_error("Resending block", 7);
  // The second error replaces the first on row 2, and the block number follows the text after one
  // space. The largest 16-bit value must not turn negative or wrap.
  rig.status().show_outgoing_error("ACK timeout, resend", 65535);
  EXPECT_EQ(rig.area_row(Window::kOutgoingFiles, 2), "Error 2: ACK timeout, resend 65535");
  EXPECT_EQ(rig.area_row(Window::kOutgoingFiles, 3), "");
}

// Finished lines cannot be replaced here, so even the same text twice gives two lines, and only
// the number tells them apart.
TEST(ErrorLines, LineModeKeepsEveryErrorLine) {
  DisplayRig rig(line_console());
  rig.screen().draw_main_screen();
  rig.status().show_incoming_error("Receive timeout");
  rig.status().show_incoming_error("Receive timeout");
  EXPECT_EQ(rig.console.plain_text(), "Error 1: Receive timeout\nError 2: Receive timeout\n");
}

// A path of 23 characters and the 23 of the counts just fill 46 columns. One more character moves
// the counts to a row of their own, indented by three, and the cursor ends one row lower.
TEST(FileLine, FortySixColumnRule) {
  // " (3 blocks, 3000 bytes)" is 23 characters.
  struct Case {
    size_t path_length;
    std::string row1, row2;
    int cursor_row;  // text-area row after the line, which starts on row 2
  } cases[] = {
      {22, std::string(22, 'p') + " (3 blocks, 3000 bytes)", "", 3},
      {23, std::string(23, 'p') + " (3 blocks, 3000 bytes)", "", 3},
      {24, std::string(24, 'p'), "   (3 blocks, 3000 bytes)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_length);
    FullScreen rig;
    rig.status().begin_incoming_line();
    // The verb does not show up in the full-screen rows expected below; only the line-mode form
    // spells out "Receiving file:".
    rig.status().show_file_line("Receiving", std::string(c.path_length, 'p'), 3, 3000);
    EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 2), c.row1);
    EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 3), c.row2);
    EXPECT_EQ(rig.screen().row(), c.cursor_row);
    EXPECT_EQ(rig.screen().column(), 1);
  }
}

TEST(FileLine, LineModeAndHostileNames) {
  DisplayRig rig(line_console());
  rig.screen().draw_main_screen();
  rig.status().show_file_line("Transmitting", "/tmp/a.zip", 2, 1500);
  // Control bytes in a name are printed in caret form, 1Bh as ^[, 07h as ^G and 0Dh as ^M, so a
  // received name cannot move the cursor or start an escape sequence.
  rig.status().show_file_line("Receiving", "evil\x1b]0;x\x07\r.zip", 1, 5);
  EXPECT_EQ(rig.console.transcript(),
            "\r\nTransmitting file: /tmp/a.zip (2 blocks, 1500 bytes)\r\n"
            "\r\nReceiving file: evil^[]0;x^G^M.zip (1 blocks, 5 bytes)\r\n");
}

TEST(ProgressBar, BarEstimateAndColours) {
  FullScreen rig;
  rig.status().begin_incoming_line();
  // 50 of 100 bytes at 5 cps: 50 / 5 + 1 = 11 seconds; " 11 seconds" leaves 46 - 12 = 34
  // columns of bar, half of them full.
  rig.status().draw_progress_bar(50, 100, 5, 46, "");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 3), bar(17, 17) + " 11 seconds");
  // Positions 3 to 36 span 34 cells, the width of the bar, so these two checks sit at its ends.
  // Position 40 falls in the estimate, which has its own attribute.
  EXPECT_EQ(rig.console.attribute_at(3, 10), 0x0E);
  EXPECT_EQ(rig.console.attribute_at(36, 10), 0x0E);
  EXPECT_EQ(rig.console.attribute_at(40, 10), 0x1F);
  // The cursor stays on the line the bar belongs to.
  EXPECT_EQ(rig.screen().row(), 2);
  EXPECT_EQ(rig.screen().column(), 1);

  // Done beyond the total, or a count whose product passes 32 bits, stays inside the bar.
  rig.status().draw_progress_bar(2000000000, 2000000000, 9999, 46, "");
  EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 3), bar(35, 0) + " 1 seconds");
}

// The cases are a zero rate, a zero total and a negative total. Rate and total are the divisors of
// the estimate and of the fill, so neither may be used when zero.
TEST(ProgressBar, NothingToEstimateOnlyClearsTheRow) {
  struct Case {
    int32_t done, total;
    uint16_t rate;
  } cases[] = {{10, 100, 0}, {0, 0, 100}, {5, -1, 100}};
  for (const Case& c : cases) {
    FullScreen rig;
    rig.status().begin_incoming_line();
    // A real bar is drawn first; otherwise an empty row would prove nothing about clearing.
    rig.status().draw_progress_bar(10, 100, 10, 46, "");
    ASSERT_NE(rig.area_row(Window::kIncomingFiles, 3), "");
    rig.status().draw_progress_bar(c.done, c.total, c.rate, 46, "");
    EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 3), "");
    EXPECT_EQ(rig.screen().row(), 2);
  }
}

// A start tick of zero means that direction has not started, so {5000, 0} gives 5000 and not the
// smaller 0.
TEST(BatchStatus, StartTickIsTheEarlierStartAlsoInLineMode) {
  struct Case {
    uint32_t tx, rx, expected;
  } cases[] = {{0, 0, 0}, {5000, 0, 5000}, {0, 4000, 4000}, {5000, 4000, 4000}, {4000, 5000, 4000}};
  for (bool full : {true, false}) {
    for (const Case& c : cases) {
      DisplayRig rig(full ? sim::ConsoleConfig{} : line_console());
      rig.screen().draw_main_screen();
      rig.totals().tx_file_start_tick = c.tx;
      rig.totals().rx_file_start_tick = c.rx;
      rig.status().show_batch_status();
      EXPECT_EQ(rig.totals().batch_start_tick, c.expected);
      // Once set it stays.
      rig.totals().rx_file_start_tick = 1;
      rig.status().show_batch_status();
      // The receive start is now earlier than every other start in the table, yet a stored batch
      // start does not move. Only the case that still had zero takes the 1.
      EXPECT_EQ(rig.totals().batch_start_tick, c.expected == 0 ? 1u : c.expected);
      // Line mode records the start tick but prints no batch status.
      if (!full) {
        EXPECT_EQ(rig.console.transcript(), "");
      }
    }
  }
}

TEST(BatchStatus, TotalsLineAndTheBarOfTheLongerDirection) {
  FullScreen rig;
  // Selected so that the last check can tell that drawing in the batch window hands the former
  // window back.
  rig.screen().select_window(Window::kOutgoingFiles);
  BatchTotals& t = rig.totals();
  t.tx_file_start_tick = kFirstTick;
  rig.clock.ticks = kFirstTick + 182;  // ten seconds
  // Done is 2000 + 1000 and the announced total 10000 + 3000, so both directions count in the
  // first row, while the bar shows one of them.
  t.tx_batch_bytes = 10000;
  t.tx_file_bytes = 2000;
  t.rx_batch_bytes = 3000;
  t.rx_done_bytes = 1000;
  t.rx_cps = 50;
  rig.status().show_batch_status();
  // 3000 bytes in 182 ticks: 300 cps.
  EXPECT_EQ(rig.area_row(Window::kBatchStatus, 1), "Total 3000 bytes (of 13000) in 10 seconds, thruput 300 cps.");
  // Outgoing has 8000 left, incoming 2000: the bar follows the outgoing side at the batch
  // rate (its own is 0): 8000 / 300 + 1 = 27 seconds; 77 - 22 = 55 columns, a fifth full.
  EXPECT_EQ(rig.area_row(Window::kBatchStatus, 2), bar(11, 44) + " 27 seconds remaining");
  EXPECT_EQ(rig.screen().current(), Window::kOutgoingFiles);
}

TEST(BatchStatus, RemoteSendingMoreThanItAnnouncedNeverShowsATotalBelowTheDone) {
  FullScreen rig;
  BatchTotals& t = rig.totals();
  t.rx_file_start_tick = kFirstTick;
  rig.clock.ticks = kFirstTick + 182;
  t.rx_batch_bytes = 1000;  // announced
  t.rx_skipped_bytes = 1500;  // a refused file larger than the announcement
  t.rx_done_bytes = 4000;
  t.rx_file_bytes = 500;
  rig.status().show_batch_status();
  // Done is 4000 + 500 - 1500 = 3000, more than was announced, so the total is raised to the same
  // 3000.
  EXPECT_EQ(rig.area_row(Window::kBatchStatus, 1), "Total 3000 bytes (of 3000) in 10 seconds, thruput 300 cps.");
}

TEST(BatchStatus, OnlyTheRemoteSends) {
  FullScreen rig;
  BatchTotals& t = rig.totals();
  t.rx_file_start_tick = kFirstTick;
  rig.clock.ticks = kFirstTick + 364;
  t.rx_batch_bytes = 5000;
  t.rx_file_count = 2;
  t.rx_file_bytes = 1000;
  t.rx_cps = 100;
  // Reporting file progress also refreshes the batch window. The estimate uses the receive rate of
  // 100 and not the batch rate of 50, which would give 4000 / 50 + 1 = 81 seconds.
  rig.status().show_file_progress(1000, 4000, 100);
  EXPECT_EQ(rig.area_row(Window::kBatchStatus, 1), "Total 1000 bytes (of 5000) in 20 seconds, thruput 50 cps.");
  // 4000 / 100 + 1 = 41 seconds.
  EXPECT_EQ(rig.area_row(Window::kBatchStatus, 2), bar(11, 44) + " 41 seconds remaining");

  // In line mode the incoming lines start in column 1 without blanking a half.
  DisplayRig line(line_console());
  line.screen().draw_main_screen();
  line.totals().rx_file_count = 2;
  line.status().begin_incoming_line();
  EXPECT_EQ(line.console.transcript(), "\r");
}

TEST(LineMode, IncomingAndOutgoingHalvesShareOneLine) {
  DisplayRig rig(line_console());
  rig.screen().draw_main_screen();
  rig.totals().tx_file_count = 1;
  rig.totals().rx_file_count = 1;
  rig.status().begin_outgoing_line();
  rig.screen().put("Sending");
  rig.status().begin_incoming_line();
  rig.screen().put("Getting");
  EXPECT_EQ(rig.console.transcript(), "Sending\r" + std::string(39, ' ') + "\rGetting");
  // The outgoing half starts after 39 columns, 7 letters plus 32 blanks, so blanking 39 columns
  // clears the incoming half and leaves "Sending" in place.
  EXPECT_EQ(rig.console.printer().current(), "Getting" + std::string(32, ' ') + "Sending");

  // With the scrolling debug line each outgoing line starts a new line first.
  rig.options().debug_level = 2;
  rig.status().begin_outgoing_line();
  rig.screen().put("x");
  EXPECT_EQ(rig.console.printer().lines().back(), "Getting" + std::string(32, ' ') + "Sending");
  EXPECT_EQ(rig.console.printer().current(), std::string(39, ' ') + "x");
}

TEST(TopWindow, WarningAndCommandLine) {
  FullScreen rig;
  // The program path, the first word, is left out of the line, and the escape byte in an argument
  // is shown as ^[.
  rig.status().show_command_line({"/usr/bin/tandro", "-S2048", "file\x1b[1m"});
  rig.status().show_warning("CTS signal missing!  Please use -HC or -FC option.");
  EXPECT_EQ(rig.area_row(Window::kTop, 1), "Command line: -S2048 file^[[1m");
  EXPECT_EQ(rig.area_row(Window::kTop, 2), "WARNING: CTS signal missing!  Please use -HC or -FC option.");

  DisplayRig line(line_console());
  line.screen().draw_main_screen();
  line.status().show_command_line({"tandro", "a.zip"});
  line.status().show_warning("x");
  line.status().end_line();
  EXPECT_EQ(line.console.transcript(), "\r\nCommand line: a.zip\r\n\r\nWARNING: x\r\n\r\n");
}

}  // namespace
}  // namespace tandro::display_test
