#include "driver/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/main_sequence.h"
#include "run/program_end.h"
#include "unit/fake_platform.h"

namespace tandro {
namespace {

using fake::FakeSession;

constexpr uint16_t kEnterKey = 0x1C0D;
constexpr uint16_t kControlCKey = 0x2E03;
const std::string kPrompt = "\nPress ENTER to continue: ";

std::string page(const std::vector<std::string>& lines) {
  std::string text = "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The screens as the operator must see them, written out line by line.
const std::string kHeader = std::string("\r\n") + kBanner + "\r\n";

const std::string kPage1 = page({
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
});

const std::string kPage2 = page({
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
});

const std::string kPage3 = page({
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
});

const std::string kPage4 = page({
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
});

const std::string kAllPages =
    kPage1 + kPrompt + kPage2 + kPrompt + kPage3 + kPrompt + kPage4 + kPrompt;

class UsageTest : public ::testing::Test {
 protected:
  // Runs the usage screens; returns the exit code they end with.
  int show(const char* message, const std::string& argument) {
    try {
      f_.session.usage.show_usage(message, argument);
    } catch (const ProgramEnd& end) {
      return end.code;
    }
    ADD_FAILURE() << "show_usage returned";
    return -1;
  }
  const std::string& console() { return f_.platform.console.text; }

  FakeSession f_;
};

TEST_F(UsageTest, ScreensWordForWordWithEnterAtEachPause) {
  f_.platform.keyboard.keys = {kEnterKey, 0x000A, kEnterKey, kEnterKey};
  f_.platform.keyboard.quiet_polls = 5;
  EXPECT_EQ(show("No command line given\r\n", ""), 0);
  EXPECT_EQ(console(), kHeader + "\r\nError: No command line given\r\n" + kAllPages + "\r\n\r\n");
  EXPECT_EQ(f_.session.options.direct_video, 0);
  EXPECT_EQ(f_.platform.clock.idle_calls, 5u);  // the wait gives up idle time
  EXPECT_TRUE(f_.platform.keyboard.keys.empty());
}

TEST_F(UsageTest, BadOptionMessageTakesTheTextWhole) {
  f_.platform.keyboard.attached = false;  // no keyboard: the pages run through
  const std::string text = "-Q" + std::string(600, 'q') + "%s";
  EXPECT_EQ(show("Bad option: %s\r\n", text), 0);
  EXPECT_EQ(console(),
            kHeader + "\r\nError: Bad option: " + text + "\r\n" + kAllPages + "\r\n\r\n");
}

// Control-C at a pause ends at once with 99; other keys do nothing at a pause.
TEST_F(UsageTest, KeysAtThePauses) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    int code;
    std::string shown_after_error;
  };
  const Case cases[] = {
      {"Control-C at the first pause", {kControlCKey}, 99, kPage1 + kPrompt},
      {"Control-C at the third pause",
       {kEnterKey, kEnterKey, 0x0003},
       99,
       kPage1 + kPrompt + kPage2 + kPrompt + kPage3 + kPrompt},
      {"other keys ignored",
       {0x1E61, 0x011B, 0x4800, 0x3920, kEnterKey, 0x0E08, kEnterKey, kEnterKey, kEnterKey},
       0,
       kAllPages + "\r\n\r\n"},
      {"input ends at the second pause", {kEnterKey}, 0, kAllPages + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f_.platform.console.text.clear();
    f_.platform.keyboard.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(show("No command line given\r\n", ""), c.code);
    EXPECT_EQ(console(), kHeader + "\r\nError: No command line given\r\n" + c.shown_after_error);
    EXPECT_TRUE(f_.platform.keyboard.keys.empty());
  }
}

}  // namespace
}  // namespace tandro
