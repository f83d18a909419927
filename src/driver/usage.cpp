/*
 * Builds the texts in which the program describes itself, shows one of them and ends the run.
 * Fixed tables of lines are joined into strings by free functions, and the Usage methods write
 * these through the Environment: pages, help and version to its output, refusals to its error
 * stream. The show and refusal methods finish by throwing ProgramEnd with an exit code, so nothing
 * after a call to them runs; wait_for_enter is the one method that can return. Option text and
 * start-up reasons pass through visible before they are written.
 */
#include "driver/usage.h"

#include <string_view>

#include "display/screen.h"
#include "run/exit_code.h"
#include "run/program_end.h"

namespace tandro {

namespace {

// Both line ends count as Enter, because a terminal may deliver the key as CR or, when it
// translates input, as LF.
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
// Control-C arrives as this byte only when the terminal does not turn it into a signal.
constexpr uint8_t kControlC = 0x03;

// Each page starts on a fresh line. The pages fit a 24-line terminal with the prompt.
constexpr std::string_view kPage1[] = {
    "Usage:      tandro [options] [SENDFILE...] [@FILELIST]",
    "",
    "  SENDFILE    Is the optional list of files (wildcards OK) to be transmitted",
    "              to remote computer.  Receive filenames determined automatically.",
    "",
    "  @FILELIST   Transmit list of files contained in FILELIST to remote computer.",
    "",
    "Basic Options:",
    "",
    "  -Pport      The line: -P2 is COM2 (/dev/ttyS1 or $TANDRO_COM2), or a device",
    "              -P/dev/ttyUSB0, -Pstdio, -Pfd:N, -Ptcp:HOST:PORT, -Plisten:PORT,",
    "              -Ptelnet:HOST:PORT; +telnet after a form: the line speaks telnet.",
    "",
    "  -Udir       This option sets the destination directory for downloaded files.",
    "",
    "  -HS         Handshake Slow (suspend COM activity during disk I/O).",
    "              This option may be required if your computer is unable to",
    "              simultaneously access the disk and the COM port.",
    "",
    "To abort a Tandro transfer, press Control-X four or more times, or Control-C.",
    "Please refer to 'man tandro' for more details on program operation.",
};

// Runs from -@ to -I; page 3 goes on from -K. A line can be added without changing a count, since
// lines_text takes the length from the array.
constexpr std::string_view kPage2[] = {
    "Advanced Options:",
    "",
    "  -@fname  Uses fname as an alternate configuration file.",
    "  -!       Take priority.  Local -S and -W settings used by remote.",
    "  -A       Disable transmission of ACK codes after each block.",
    "  -Bbaud   Open the line at any speed up to 4000000 (default=current speed).",
    "  -C       Disable carrier detect checking.",
    "  -CB      Define border color in full screen mode.",
    "  -CG      Define progress graph color in full screen mode.",
    "  -CM      Define main screen color in full screen mode.",
    "  -CT      Define window title color in full screen mode.",
    "  -CW      Define window contents color in full screen mode.",
    "  -Ebaud   Effective modem-to-modem baud rate (default=the line's speed).",
    "  -FC      Force CTS handshake even if CTS is initially inactive.",
    "  -HC      Disable CTS handshake.",
    "  -HR      Disable RTS handshake in -HS mode.",
    "  -HS      Handshake Slow (send XOFF and/or lower RTS during disk I/O).",
    "  -HX      Disable XON/XOFF handshake.",
    "  -Imeth   Idle method of DOS multitaskers; accepted, changes nothing.",
};

// The ranges and defaults here are plain text. The block size of 2..4096 with default 1024 and the
// 0-1000 blocks of -W also stand in kHelp, so a change to one must be made in both.
constexpr std::string_view kPage3[] = {
    "Additional Advanced Options:",
    "",
    "  -K       Keep partial files from aborted transfers.",
    "  -LFfile  Append one line per file to this transfer log (default=$DSZLOG).",
    "  -O       Allow receive files to overwrite existing files.",
    "  -N5      DOS 16550 buffering logic; accepted, changes nothing.",
    "  -NB      Disable file buffering.",
    "  -NC      Disable code substitution logic.",
    "  -NE      Offer no extensions to the remote: the plain wire, byte for byte.",
    "  -NF      Disable Full screen status display (plain lines).",
    "  -NM      Enable minimal blocks logic (the default between two Tandro ends).",
    "  -NM-     Disable minimal blocks logic, also between two Tandro ends.",
    "  -NOdlst  Check dirs contained in 'dlst' for upload duplication.",
    "  -NT      Stamp current file time.",
    "  -NU      Block uploads (incoming files) while sending files.",
    "  -NV      DOS direct video; accepted, changes nothing.",
    "  -Pport   COM port n: $TANDRO_COMn, else /dev/ttyS<n-1> (default=1).",
    "  -PBbase  DOS port base address; accepted, only marks the port line.",
    "  -PIirq   DOS port IRQ level; accepted, only marks the port line.",
    "  -R       Resume aborted transfer (requires -O).",
    "  -Ssize   Sets transmit block size 2..4096 (default=1024).",
    "  -Udir    Destination directory for received files.",
    "  -Wwino   Number of blocks allowed without ACK 0-1000.",
};

// The space in "-U ~/bbsfiles" matters: a shell expands the tilde only at the start of a word, so
// "-U~/bbsfiles" would reach the program unexpanded.
constexpr std::string_view kPage4[] = {
    "Examples:",
    "",
    "tandro -P1",
    "   Download from a BBS using Tandro.  COM1 (/dev/ttyS0) will be used at the",
    "   current port speed.  Received files will go into the current directory.",
    "",
    "tandro -P/dev/ttyUSB0 -U ~/bbsfiles -K",
    "   Download from a BBS through a USB serial adapter at its current speed.",
    "   Received files will go into ~/bbsfiles; partial files are kept.",
    "",
    "tandro -Pstdio -U/srv/bbs/uploads /srv/bbs/files/*.zip",
    "   Run by a BBS: the caller's line is standard input and output.  Uploads go",
    "   into /srv/bbs/uploads while all *.zip files in /srv/bbs/files are sent.",
    "",
    "tandro file1.zip file2.zip file3.zip",
    "   Upload to a BBS using Tandro.  COM1 will be used at the current port",
    "   speed.  Simultaneously downloads selected files from the BBS.",
    "",
    "tandro -B115200 -P/dev/ttyS1 -C -HS -HC file1.zip file2.zip",
    "   Communicate files with a laptop computer using /dev/ttyS1 (COM2) and a",
    "   three wire null modem cable.",
    "",
};

// The exit codes are written out by hand and are not taken from the constants in run/exit_code.h,
// so the two must be kept in step.
constexpr std::string_view kHelp[] = {
    "Usage: tandro [options] [FILE...] [@LISTFILE]      tandro --help | --version",
    "Sends the files named while it receives the remote's, over one line.",
    "",
    "  -Pn         COM n: $TANDRO_COMn, else /dev/ttyS<n-1> (default 1)",
    "  -Pdevice    a tty (-P/dev/ttyUSB0), stdio, fd:N, tcp:HOST:PORT,",
    "              listen:[ADDR:]PORT, telnet:HOST:PORT (= tcp:HOST:PORT+telnet)",
    "  -Pdevice+telnet  any form on a line that speaks telnet: -Pstdio+telnet",
    "  -Bbps       open the line at this speed (any it takes; default: as it is)",
    "  -Udir       download directory (default: the current directory)",
    "  -LFfile     transfer log, one line per file (default: $DSZLOG)",
    "  -Ssize      block size 2..4096 (default 1024)",
    "  -Wn         blocks sent ahead of their ACK, 0..1000 (default 8; 0: no ACKs)",
    "  -R -O -K    resume interrupted files, overwrite old ones, keep partial ones",
    "  -NF         plain lines, not the full screen      -NOlist  duplicate check",
    "  -NU         refuse incoming files while sending   -C   ignore carrier detect",
    "  -HC         no CTS/RTS handshake                  -HX  no XON/XOFF handshake",
    "  -NE         offer no extensions: the plain wire   -@file  options from file",
    "",
    "Control-X four times, Control-C or SIGTERM abort a run.",
    "Exit codes: 0 all moved; 1 aborted, or could not start; 2 the remote aborted;",
    "3 some file did not move; 4 nothing moved (also after an abort); 5 no answer",
    "or too many time-outs; 10 carrier lost; 11 CTS lockup.",
    "'tandro' alone shows four pages of options, 'man tandro' the manual.",
};

// Taking the array by reference keeps its size N in the type, which is what lets the range-for
// below walk a table of any length.
template <size_t N>
std::string lines_text(const std::string_view (&lines)[N]) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    // The last line gets its line end too, and an empty entry becomes a blank line.
    text += '\n';
  }
  return text;
}

// The banner for a UTF-8 terminal or file: its code-page 437 alpha as U+03B1.
std::string banner_text() {
  std::string text;
  for (const char* p = kBanner; *p != '\0'; ++p) {
    // The cast is needed where char is signed: there the byte 0xE0 reads as -32 and would never
    // equal 0xE0.
    if (static_cast<uint8_t>(*p) == 0xE0) {
      text += "\xCE\xB1";
    } else {
      text += *p;
    }
  }
  return text;
}

// Option text from the command line or a configuration file, shown on a terminal: control
// characters are made visible, so that no argument can drive the terminal.
std::string visible(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    // One byte in gives one byte out, so a tab, an ESC or a line end each become a single '?'.
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
    out.push_back(b < 0x20 || b == 0x7F ? '?' : c);
  }
  return out;
}

// The message with its one "%s" replaced by the argument ("%%" stands for "%"), its CR LF
// ends made LF. Done here rather than by printf so that an argument of any length is shown
// whole.
std::string format_message(const char* message, const std::string& argument) {
  std::string text;
  bool argument_used = false;
  for (const char* p = message; *p != '\0'; ++p) {
    // Looking at p[1] is within bounds, as *p is not the terminating NUL. A second "%s" fails this
    // test and is copied as it stands.
    if (p[0] == '%' && p[1] == 's' && !argument_used) {
      // The argument is appended and not scanned again, so a '%' inside it stays as typed: "%s?"
      // with "50%s" gives "50%s?".
      text += visible(argument);
      argument_used = true;
      // Steps over the second character of the pair; the loop's own ++p steps over the first.
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      text += '%';
      ++p;
    } else if (*p != '\r') {
      // A CR is dropped wherever it stands in the message, not only before LF. A CR in the
      // argument has already become '?'.
      text += *p;
    }
  }
  return text;
}

std::string compiler_text() {
#if defined(__clang__)
  // Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as GCC.
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "an unknown compiler";
#endif
}

}  // namespace

std::string usage_page(int number) {
  switch (number) {
    case 1: return lines_text(kPage1);
    case 2: return lines_text(kPage2);
    case 3: return lines_text(kPage3);
    case 4: return lines_text(kPage4);
    // A number outside 1 to 4 gives an empty string, not an error.
    default: return {};
  }
}

std::string help_text() { return lines_text(kHelp); }

std::string version_text() {
  std::string text = "tandro 1.13 (" + banner_text() + ")\n";
  // __cplusplus holds year and month: 201703 / 100 is 2017, and 2017 % 100 is 17, which prints as
  // C++17.
  text += "Built with " + compiler_text() + ", C++" + std::to_string(__cplusplus / 100 % 100) + ", ";
#ifdef NDEBUG
  // NDEBUG, which also turns assert() off, decides this word.
  text += "optimised";
#else
  text += "with assertions";
#endif
  text += ", for Linux.\n";
  return text;
}

// Writes the banner and the reason first, so they stand above page 1, and ends with exit code 0
// once the last page has been passed.
void Usage::show_usage(const char* message, const std::string& argument) {
  // The help goes through plain output (no direct video writes).
  options_.direct_video = 0;
  Environment& env = environment_;
  env.write_output("\n" + banner_text() + "\n");
  env.write_output("\nError: " + format_message(message, argument));
  for (int page = 1; page <= 4; ++page) {
    env.write_output("\n" + usage_page(page));
    // Page 4 is followed by a pause too. Control-C at a pause throws through this loop, so the
    // remaining pages are not written.
    wait_for_enter();
  }
  env.write_output("\n\n");
  throw ProgramEnd{kExitOk};
}

// Polls the keyboard until Enter, Control-C or the loss of the keyboard; other keys are read and
// ignored.
void Usage::wait_for_enter() {
  Environment& env = environment_;
  // Paging is for a person at a terminal; a pipe, a file or a script gets the pages whole.
  if (!env.output_is_interactive()) return;
  env.write_output("\nPress ENTER to continue: ");
  Keyboard& keyboard = keyboard_;
  for (;;) {
    // Waiting keys are taken before present() is asked, so input that has already arrived still
    // counts when the keyboard is gone.
    while (!keyboard.key_waiting()) {
      // Nobody can type: go on, so that no caller waits for ever.
      if (!keyboard.present()) return;
      // Called once for each empty poll, after which both the keys and the keyboard's presence are
      // checked again.
      clock_.idle();
    }
    const uint8_t c = key_char(keyboard.read_key());
    if (c == kEnter || c == kLineFeed) return;  // the next page starts on a new line
    if (c == kControlC) {
      // The prompt has no line end, so this one leaves the cursor on a fresh line when the program
      // ends.
      env.write_output("\n");
      throw ProgramEnd{kExitUsageBreak};
    }
  }
}

void Usage::show_help() {
  environment_.write_output(help_text());
  throw ProgramEnd{kExitOk};
}

void Usage::show_version() {
  environment_.write_output(version_text());
  throw ProgramEnd{kExitOk};
}

// The line ends are added after visible has run, so one inside the option shows as '?' and cannot
// split the message.
void Usage::bad_option(const std::string& text) {
  environment_.write_error("tandro: Bad option: " + visible(text) +
                                      "\nTry 'tandro --help' for the options, 'man tandro' for the manual.\n");
  throw ProgramEnd{kExitCouldNotStart};
}

// Pass the text as one line without a line end: one is added here, and any inside the text would
// show as '?'.
void Usage::cannot_start(const std::string& text) {
  environment_.write_error("tandro: " + visible(text) + "\n");
  throw ProgramEnd{kExitCouldNotStart};
}

}  // namespace tandro
