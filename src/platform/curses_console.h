// The operator's terminal as a full-screen PC text console, drawn with ncurses (wide
// characters, UTF-8).
//
// All output goes into a TextScreen, the model of the PC screen (cells of a code-page 437
// byte and an attribute, a current window, wrap and scroll inside it), so writing costs no
// more than changing those cells. The rows that changed are copied to the terminal at
// `flush` (which the clock's idle passes call, see ConsoleIdle) and otherwise at most every
// 25 ms, checked on each change, so a transfer that redraws a progress bar per block is never
// held up by the terminal. Every cell is shown as the Unicode form of its code-page 437
// byte: no byte written to the console can act as a terminal control. Bells ring at most
// once a second.
//
// Attributes are CGA attribute bytes: foreground in bits 0-3 (bit 3 bright), background in
// bits 4-6, bit 7 blink. They become ncurses colour pairs, made on first use, with the bright
// colours 8-15 where the terminal has them and bold otherwise; blink becomes A_BLINK. With
// NO_COLOR set and not empty, or on a terminal without colours, attributes become plain,
// bold and reverse video.
//
// `restore` draws the last state, unregisters the crash rescue, gives the terminal back with
// endwin and, when the terminal had switched to its alternate screen, prints the final
// screen again as plain lines, so the operator keeps the last picture as a PC screen would
// have. It is idempotent and the destructor calls it; text written afterwards goes to the
// terminal as plain lines. It is not for a signal handler: from creation to `restore` the
// signal rescue (platform/signals.h) knows how to leave the alternate screen and put the
// terminal settings back, should the process die on a signal. If the link, once opened,
// turns out to be this very terminal, the console stops writing to it at once.
//
// Only one such console may exist at a time (ncurses keeps one current screen per process).
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"

namespace tandro {

class LinkIdentity;

// Opens the full-screen console on the operator's terminal, chosen as for every console
// (console_target.h: standard output when it is a terminal and not the link, else /dev/tty
// when it is not the link). Returns nullptr, with one line in `message` saying why, when
// there is no such terminal, its type is unknown or cannot place the cursor, or it is
// smaller than 80 x 25; the caller then runs in line mode (and shows the message, for the
// size, as a warning). `link` must outlive the console.
std::unique_ptr<Console> make_curses_console(const LinkIdentity& link, std::string* message);

// The same on a terminal descriptor given by the caller, which keeps it open until the
// console is gone. `term_type` nullptr takes $TERM; `monochrome` forces plain attributes;
// `link`, when given, must outlive the console.
std::unique_ptr<Console> make_curses_console_on(int terminal_fd, const char* term_type, bool monochrome,
                                                std::string* message, const LinkIdentity* link = nullptr);

}  // namespace tandro
