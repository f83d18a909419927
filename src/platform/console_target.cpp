/*
 * Probes standard output, standard error and, if still needed, /dev/tty, has a function without
 * system calls pick the first acceptable one, and turns that pick into a descriptor with its
 * ownership.
 */
#include "platform/console_target.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/link_identity.h"

namespace tandro {

ConsoleChoice choose_console(const ConsoleFacts& f) {
  if (f.lines_to_stderr && f.stderr_open && !f.stderr_link) return ConsoleChoice::kStderr;
  if (f.stdout_open && f.stdout_terminal && !f.stdout_link) return ConsoleChoice::kStdout;
  if (f.devtty_available && !f.devtty_link) return ConsoleChoice::kDevTty;
  // A terminal would have matched above, so this is a file or a pipe.
  if (f.stdout_open && !f.stdout_link) return ConsoleChoice::kStdout;
  if (f.stderr_open && !f.stderr_link) return ConsoleChoice::kStderr;
  return ConsoleChoice::kNowhere;
}

ConsoleTarget resolve_console_target(const LinkIdentity& link, ConsoleUse use) {
  ConsoleFacts facts;
  facts.lines_to_stderr = use == ConsoleUse::kLines && link.handed_over();
  facts.stdout_open = fcntl(1, F_GETFL) >= 0;
  facts.stdout_terminal = facts.stdout_open && isatty(1);
  facts.stdout_link = link.is_link(1);
  facts.stderr_open = fcntl(2, F_GETFL) >= 0;
  facts.stderr_link = link.is_link(2);
  int tty = -1;
  const bool stderr_first = facts.lines_to_stderr && facts.stderr_open && !facts.stderr_link;
  // Skipped when one of the first two rules of choose_console already decides; keep both in step,
  // since an unopened /dev/tty counts as unavailable.
  if (!(facts.stdout_terminal && !facts.stdout_link) && !stderr_first) {
    tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    facts.devtty_available = tty >= 0;
    facts.devtty_link = tty >= 0 && link.is_link(tty);
  }
  const ConsoleChoice choice = choose_console(facts);
  // Opened but not chosen, for instance because it is the link: the caller never receives this
  // descriptor, so it is closed here.
  if (tty >= 0 && choice != ConsoleChoice::kDevTty) ::close(tty);
  switch (choice) {
    case ConsoleChoice::kStdout:
      return {1, facts.stdout_terminal, false};
    case ConsoleChoice::kDevTty:
      return {tty, true, true};
    case ConsoleChoice::kStderr:
      return {2, isatty(2) != 0, false};
    case ConsoleChoice::kNowhere:
      break;
  }
  return {};
}

}  // namespace tandro
