// Where the operator's console writes.
//
// Standard output when it is a terminal and not the link; else /dev/tty when there is one
// and it is not the link; with no terminal, standard output when it is not the link (a file
// or a pipe the caller reads), else standard error when it is not the link; else nowhere.
// So nothing meant for the operator ever goes onto the line, even when the host hands us
// the line as standard input, output and error at once.
#pragma once

namespace tandro {

class LinkIdentity;

enum class ConsoleChoice { kStdout, kDevTty, kStderr, kNowhere };

// The facts the choice rests on.
struct ConsoleFacts {
  bool stdout_open = true;
  bool stdout_terminal = false;
  bool stdout_link = false;
  bool devtty_available = false;  // /dev/tty can be opened
  bool devtty_link = false;
  bool stderr_open = true;
  bool stderr_link = false;
};

ConsoleChoice choose_console(const ConsoleFacts& facts);

// A descriptor to write the console to; fd < 0 means nowhere.
struct ConsoleTarget {
  int fd = -1;
  bool terminal = false;
  bool owned = false;  // /dev/tty, opened for the console; the holder closes it
};

// Gathers the facts for this process (opening /dev/tty only when it is needed) and opens
// the chosen target.
ConsoleTarget resolve_console_target(const LinkIdentity& link);

}  // namespace tandro
