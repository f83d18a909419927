// The usage screens: the reason, then four pages of help with a pause after each, then the
// end of the program.
#pragma once

#include <string>

namespace tandro {

class Session;

class Usage {
 public:
  explicit Usage(Session& session) : s_(session) {}

  // Shows "Error: " with message (a format with one %s) and argument, then the pages;
  // ends the program (ProgramEnd{0}, or {99} for Control-C at a pause).
  [[noreturn]] void show_usage(const char* message, const std::string& argument);
  void wait_for_enter();

 private:
  Session& s_;
};

}  // namespace tandro
