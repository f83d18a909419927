#include "driver/usage.h"

#include <gtest/gtest.h>

#include <sstream>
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a person reads must fit a terminal of 80 x 24 (a page with its prompt line too) and
// say what is true on Linux.
TEST(UsageTexts, FitATerminalAndSayWhatIsTrueOnLinux) {
  struct Text {
    std::string name;
    std::string text;
    size_t max_lines;
  };
  std::vector<Text> texts = {{"help", help_text(), 24}};
  for (int page = 1; page <= 4; ++page) texts.push_back({"page " + std::to_string(page), usage_page(page), 23});
  std::string all;
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    const std::vector<std::string> lines = lines_of(t.text);
    EXPECT_LE(lines.size(), t.max_lines);
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 80u) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    all += t.text;
  }
  for (const char* dos : {"TANDRO.DOC", "c:\\", "COM port 1..8", "DesqView", "TANDRO -", "(1-15)"}) {
    EXPECT_EQ(all.find(dos), std::string::npos) << dos;
  }
  for (const char* linux_text : {"stdio", "fd:N", "tcp:HOST:PORT", "listen:", "/dev/ttyUSB0", "man tandro",
                                 "-Ptelnet:HOST:PORT", "+telnet", "-LF", "$TANDRO_COM", "4000000"}) {
    EXPECT_NE(all.find(linux_text), std::string::npos) << linux_text;
  }
  // The help screen names every option that matters on Linux.
  for (const char* option : {"-Pn", "-Pdevice", "telnet:HOST:PORT", "+telnet", "-U", "-LF", "-S", "-W", "-R -O -K",
                             "-NF", "-NE", "--help", "--version"}) {
    EXPECT_NE(help_text().find(option), std::string::npos) << option;
  }
  EXPECT_EQ(version_text().rfind("tandro 1.13 (FOSSIL Tandro v1.13\xCE\xB1 (", 0), 0u) << version_text();
  EXPECT_NE(version_text().find("Built with "), std::string::npos);
}

class UsageTest : public ::testing::Test {
 protected:
  template <typename F>
  int run(F f) {
    try {
      f();
    } catch (const ProgramEnd& end) {
      return end.code;
    }
    ADD_FAILURE() << "returned";
    return -1;
  }
  int show(const char* message, const std::string& argument) {
    return run([&] { f_.session.usage.show_usage(message, argument); });
  }
  const std::string& out() { return f_.platform.environment.output; }
  const std::string& err() { return f_.platform.environment.errors; }
  std::string pages_until(int last, bool prompts) {
    std::string text;
    for (int page = 1; page <= last; ++page) text += "\n" + usage_page(page) + (prompts ? kPrompt : "");
    return text;
  }

  FakeSession f_;
};

const std::string kHeader = "\nFOSSIL Tandro v1.13\xCE\xB1 (12/21/26)\n";

// The pages go to standard output, never to the operator's console or the line; they pause
// only for a person at a terminal.
TEST_F(UsageTest, PagesPauseOnlyForAPersonAtATerminal) {
  f_.platform.keyboard.keys = {kEnterKey, kEnterKey};
  EXPECT_EQ(show("No command line given\r\n", ""), 0);
  EXPECT_EQ(out(), kHeader + "\nError: No command line given\n" + pages_until(4, false) + "\n\n");
  EXPECT_EQ(f_.platform.keyboard.keys.size(), 2u);  // nothing waited for Enter
  EXPECT_TRUE(f_.platform.console.text.empty());
  EXPECT_TRUE(err().empty());

  f_.platform.environment.output.clear();
  f_.platform.environment.interactive = true;
  f_.platform.keyboard.keys = {kEnterKey, 0x000A, kEnterKey, kEnterKey};
  f_.platform.keyboard.quiet_polls = 5;
  EXPECT_EQ(show("No command line given\r\n", ""), 0);
  EXPECT_EQ(out(), kHeader + "\nError: No command line given\n" + pages_until(4, true) + "\n\n");
  EXPECT_EQ(f_.platform.clock.idle_calls, 5u);  // the wait gives up idle time
  EXPECT_TRUE(f_.platform.keyboard.keys.empty());
}

// Control-C at a pause ends at once with 99; other keys do nothing at a pause.
TEST_F(UsageTest, KeysAtThePauses) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    int code;
    std::string shown_after_error;
  };
  f_.platform.environment.interactive = true;
  const Case cases[] = {
      {"Control-C at the first pause", {kControlCKey}, 99, pages_until(1, true) + "\n"},
      {"Control-C at the third pause", {kEnterKey, kEnterKey, 0x0003}, 99, pages_until(3, true) + "\n"},
      {"other keys ignored",
       {0x1E61, 0x011B, 0x4800, 0x3920, kEnterKey, 0x0E08, kEnterKey, kEnterKey, kEnterKey},
       0,
       pages_until(4, true) + "\n\n"},
      {"input ends at the second pause", {kEnterKey}, 0, pages_until(4, true) + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f_.platform.environment.output.clear();
    f_.platform.keyboard.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(show("No command line given\r\n", ""), c.code);
    EXPECT_EQ(out(), kHeader + "\nError: No command line given\n" + c.shown_after_error);
    EXPECT_TRUE(f_.platform.keyboard.keys.empty());
  }
}

// Help and version go to standard output with exit code 0; a bad option is one message on
// standard error, its text whole and its control characters made visible, with exit code 1.
TEST_F(UsageTest, HelpVersionAndBadOption) {
  EXPECT_EQ(run([&] { f_.session.usage.show_help(); }), 0);
  EXPECT_EQ(out(), help_text());
  f_.platform.environment.output.clear();
  EXPECT_EQ(run([&] { f_.session.usage.show_version(); }), 0);
  EXPECT_EQ(out(), version_text());
  EXPECT_TRUE(err().empty());

  f_.platform.environment.output.clear();
  const std::string text = "-Q" + std::string(600, 'q') + "%s\x1b[2J";
  EXPECT_EQ(run([&] { f_.session.usage.bad_option(text); }), 1);
  EXPECT_EQ(err(), "tandro: Bad option: -Q" + std::string(600, 'q') +
                       "%s?[2J\nTry 'tandro --help' for the options, 'man tandro' for the manual.\n");
  EXPECT_TRUE(out().empty());
  EXPECT_TRUE(f_.platform.console.text.empty());
}

}  // namespace
}  // namespace tandro
