// The usage screens: the reason, then four pages of help with a pause after each, then the
// end of the program.
//
// Shown when the command line is empty or an option is bad, before the port is opened. The
// pause waits for Enter (carriage return or line feed) on the operator's keyboard, giving up
// idle time while it waits; Control-C there ends the program at once with exit code 99.
// Without a keyboard (no terminal, or its input has ended) the pages are printed without
// pausing, so a script or a calling system never hangs on them.
#pragma once

#include <string>

#include "display/screen.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "run/options.h"

namespace tandro {

class Usage {
 public:
  Usage(Options& options, Screen& screen, Console& console, Keyboard& keyboard, Clock& clock)
      : options_(options), screen_(screen), console_(console), keyboard_(keyboard), clock_(clock) {}

  // Shows "Error: " with message (a format whose one "%s" takes argument), then the pages;
  // ends the program (ProgramEnd{0}, or {99} for Control-C at a pause).
  [[noreturn]] void show_usage(const char* message, const std::string& argument);
  // Prints the Enter prompt and waits for Enter; ProgramEnd{99} on Control-C.
  void wait_for_enter();

 private:
  Options& options_;
  Screen& screen_;
  Console& console_;
  Keyboard& keyboard_;
  Clock& clock_;
};

}  // namespace tandro
