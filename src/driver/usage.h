// What the program says about itself: the usage pages, the one-screen help, the version, and
// the message for a bad option.
//
// Everything here goes to standard output (or, when that is the line, where errors go) and
// never to the line. The four usage pages are shown when the command line is empty: the
// reason, then the pages, pausing after each for Enter only when a person reads them at a
// terminal (Control-C at a pause ends the program with exit code 99). `--help` (or `-?`,
// `-h`) prints one screen of the options that matter on Linux and `--version` (or `-V`) the
// name, version and build, both without pausing. A bad option is one line on standard
// error, with where to look for help, and exit code 1. All of them end the program.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "run/options.h"

namespace tandro {

// The texts, for tests and the manual's checks: one page of the usage screens (1 to 4), the
// help screen and the version text, each with LF line ends.
std::string usage_page(int number);
std::string help_text();
std::string version_text();

class Usage {
 public:
  Usage(Options& options, Environment& environment, Keyboard& keyboard, Clock& clock)
      : options_(options), environment_(environment), keyboard_(keyboard), clock_(clock) {}

  // Shows "Error: " with message (a format whose one "%s" takes argument), then the pages;
  // ends the program (ProgramEnd{0}, or {99} for Control-C at a pause).
  [[noreturn]] void show_usage(const char* message, const std::string& argument);
  // Prints the Enter prompt and waits for Enter; ProgramEnd{99} on Control-C. Returns at
  // once when nobody reads the pages at a terminal.
  void wait_for_enter();
  // --help and --version: ProgramEnd{0}.
  [[noreturn]] void show_help();
  [[noreturn]] void show_version();
  // "Bad option: TEXT" on standard error; ProgramEnd{1}.
  [[noreturn]] void bad_option(const std::string& text);
  // A start-up failure ("could not start"): `text` on standard error; ProgramEnd{1}.
  [[noreturn]] void cannot_start(const std::string& text);

 private:
  Options& options_;
  Environment& environment_;
  Keyboard& keyboard_;
  Clock& clock_;
};

}  // namespace tandro
