#include "driver/usage.h"

#include <string_view>

#include "run/exit_code.h"
#include "run/program_end.h"

namespace tandro {

namespace {

constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kControlC = 0x03;

// Each page starts on a fresh line; every line of it ends with CR LF.
constexpr std::string_view kPage1[] = {
    "Usage:      TANDRO [options] [SENDFILE] [@FILELIST]",
    "",
    "  SENDFILE    Is the optional list of files (wildcards OK) to be transmitted",
    "              to remote computer.  Receive filenames determined automatically.",
    "",
    "  @FILELIST   Transmit list of files contained in FILELIST to remote computer.",
    "",
    "Basic Options:",
    "",
    "  -Pport      This option specifies which COM port you are using.",
    "",
    "  -Udir       This option sets the destination directory for downloaded files.",
    "",
    "  -HS         Handshake Slow (suspend COM activity during disk I/O).",
    "              This option may be required if your computer is unable to",
    "              simultaneously access the disk and the COM port.",
    "",
    "To abort an Tandro transfer, press Control-X four or more times.",
    "Please refer to TANDRO.DOC for more details on program operation.",
};

constexpr std::string_view kPage2[] = {
    "Advanced Options:",
    "",
    "  -@fname  Uses fname as an alternate configuration file.",
    "  -!       Take priority.  Local -S and -W settings used by remote.",
    "  -A       Disable transmission of ACK codes after each block.",
    "  -Bbaud   Open COM port at 300..115200 (default=current port speed).",
    "  -C       Disable carrier detect checking.",
    "  -CB      Define border color in full screen mode.",
    "  -CG      Define progress graph color in full screen mode.",
    "  -CM      Define main screen color in full screen mode.",
    "  -CT      Define window title color in full screen mode.",
    "  -CW      Define window contents color in full screen mode.",
    "  -Ebaud   Effective modem-to-modem baud rate (default=current -B setting).",
    "  -FC      Force CTS handshake even if CTS is initially inactive.",
    "  -HC      Disable CTS handshake.",
    "  -HR      Disable RTS handshake in -HS mode.",
    "  -HS      Handshake Slow (send XOFF and/or lower RTS during disk I/O).",
    "  -HX      Disable XON/XOFF handshake.",
    "  -Imeth   How to give up idle time (0:none, 1:KB bios, 2:DV, 3:DDOS).",
};

constexpr std::string_view kPage3[] = {
    "Additional Advanced Options:",
    "",
    "  -K       Keep partial files from aborted transfers.",
    "  -O       Allow receive files to overwrite existing files.",
    "  -N5      Disable 16550 buffering logic.",
    "  -NB      Disable file buffering.",
    "  -NC      Disable code substitution logic.",
    "  -NF      Disable Full screen status display.",
    "  -NM      Enable minimal blocks logic.",
    "  -NOdlst  Check dirs contained in 'dlst' for upload duplication.",
    "  -NT      Stamp current file time.",
    "  -NU      Block uploads (incoming files) while sending files.",
    "  -NV      Disable direct Video for DesqView/DoubleDOS/etc.",
    "  -Pport   Use COM port 1..8 (default=1).",
    "  -PBbase  Set non-standard COM port base address (decimal or $hex).",
    "  -PIirq   Set non-standard COM port IRQ level (1-15).",
    "  -R       Resume aborted transfer (requires -O).",
    "  -Ssize   Sets transmit block size 2..4096 (default=1024).",
    "  -Udir    Destination directory for received files.",
    "  -Wwino   Number of blocks allowed without ACK 0-1000.",
};

constexpr std::string_view kPage4[] = {
    "Examples:",
    "",
    "TANDRO -P1",
    "   Download from a BBS using Tandro.  COM1 will be used at the current",
    "   port speed.  Received files will go into the current directory.",
    "",
    "TANDRO -P2 -Uc:\\bbsfiles -K",
    "   Download from a BBS using Tandro.  COM2 will be used at the current",
    "   port speed.  Received files will go into the c:\\bbsfiles directory.",
    "",
    "TANDRO -Uc:\\bbsfiles c:\\uploads\\*.zip",
    "   Download from a BBS using Tandro.  COM1 will be used at the current",
    "   port speed.  Received files will go into the c:\\bbsfiles directory.",
    "   Simultaneously upload all *.ZIP files in the c:\\uploads subdirectory.",
    "",
    "TANDRO file1.zip file2.zip file3.zip",
    "   Upload to a BBS using Tandro.  COM1 will be used at the current port",
    "   speed.  Simultaneously downloads selected files from the BBS.",
    "",
    "TANDRO -b57600 -p2 -c -hs -hc file1.zip file2.zip",
    "   Communicate files with a laptop computer using port COM2 and a three",
    "   wire null modem cable.",
    "",
};

template <size_t N>
std::string page_text(const std::string_view (&lines)[N]) {
  std::string text = "\r\n";
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// The message with its one "%s" replaced by the argument ("%%" stands for "%"). Done here
// rather than by printf so that an argument of any length is shown whole.
std::string format_message(const char* message, const std::string& argument) {
  std::string text;
  bool argument_used = false;
  for (const char* p = message; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && !argument_used) {
      text += argument;
      argument_used = true;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      text += '%';
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

}  // namespace

void Usage::show_usage(const char* message, const std::string& argument) {
  // The help goes through plain console output (no direct video writes).
  options_.direct_video = 0;
  screen_.put(std::string("\r\n") + kBanner + "\r\n");
  screen_.put("\r\nError: " + format_message(message, argument));
  screen_.put(page_text(kPage1));
  wait_for_enter();
  screen_.put(page_text(kPage2));
  wait_for_enter();
  screen_.put(page_text(kPage3));
  wait_for_enter();
  screen_.put(page_text(kPage4));
  wait_for_enter();
  screen_.put("\r\n\r\n");
  console_.flush();
  throw ProgramEnd{kExitOk};
}

void Usage::wait_for_enter() {
  screen_.put("\nPress ENTER to continue: ");
  console_.flush();
  Keyboard& keyboard = keyboard_;
  for (;;) {
    while (!keyboard.key_waiting()) {
      // Nobody can type: go on, so that no caller waits for ever.
      if (!keyboard.present()) return;
      clock_.idle();
    }
    const uint8_t c = key_char(keyboard.read_key());
    if (c == kEnter || c == kLineFeed) return;
    if (c == kControlC) {
      console_.flush();
      throw ProgramEnd{kExitUsageBreak};
    }
  }
}

}  // namespace tandro
