// Where the operator's console writes.
//
// Standard output when it is a terminal and not the link; else /dev/tty when there is one
// and it is not the link; with no terminal, standard output when it is not the link (a file
// or a pipe the caller reads), else standard error when it is not the link; else nowhere.
// So nothing meant for the operator ever goes onto the line, even when the host hands us
// the line as standard input, output and error at once. Plain lines on a line that was
// handed to us (stdio, fd:N) go to standard error first, unless it is the link: a terminal
// program shows its transfer program's standard error in its transfer window, and the
// terminal behind /dev/tty is the one that program is drawing on.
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
  bool lines_to_stderr = false;  // plain lines, on a link that was handed to us
};

ConsoleChoice choose_console(const ConsoleFacts& facts);

// A descriptor to write the console to; fd < 0 means nowhere.
struct ConsoleTarget {
  int fd = -1;
  bool terminal = false;
  bool owned = false;  // /dev/tty, opened for the console; the holder closes it
};

enum class ConsoleUse { kLines, kScreen };

// Gathers the facts for this process (opening /dev/tty only when it is needed) and opens
// the chosen target.
ConsoleTarget resolve_console_target(const LinkIdentity& link, ConsoleUse use = ConsoleUse::kScreen);

}  // namespace tandro
