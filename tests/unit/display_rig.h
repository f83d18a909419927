// One Session on fake platform parts with a simulated console, for the display tests.
//
//   DisplayRig rig;                 // an 80 x 25 screen, full screen on
//   rig.screen().draw_main_screen();
//   EXPECT_EQ(rig.area_row(Window::kIncomingFiles, 2), "Error 1: Receive timeout");
//
// `area_row` reads one row of a window's text area (columns left+2 to right-1) as raw
// code-page 437 bytes with trailing blanks removed.
#pragma once

#include <string>

#include "fake_platform.h"
#include "session.h"
#include "sim/sim_console.h"

namespace tandro::display_test {

struct DisplayRig {
  explicit DisplayRig(sim::ConsoleConfig config = {}) : console(config) {}

  Screen& screen() { return session.screen; }
  StatusLines& status() { return session.status; }
  Options& options() { return session.options; }
  BatchTotals& totals() { return session.totals; }

  std::string area_row(Window w, int row) const {
    const StatusWindow& win = session.screen.window(w);
    const std::string bytes = console.row_bytes(win.top + row);
    std::string text = bytes.substr(static_cast<size_t>(win.left + 1), static_cast<size_t>(win.right - win.left - 2));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Screen row as raw bytes, trailing blanks removed.
  std::string row(int r) const {
    std::string text = console.row_bytes(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  fake::ScriptedSerial serial;
  fake::FakeClock clock;
  fake::FakeKeyboard keyboard;
  sim::SimConsole console;
  fake::FakeEnvironment environment;
  PosixFileSystem files;
  Platform platform{serial, clock, keyboard, console, environment, files};
  Session session{platform};
};

inline sim::ConsoleConfig line_console() { return sim::ConsoleConfig{false, 80, 25}; }
inline sim::ConsoleConfig screen_of(int rows) { return sim::ConsoleConfig{true, 80, rows}; }

}  // namespace tandro::display_test
