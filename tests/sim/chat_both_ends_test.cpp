// Two operators chat while files move: what one types shows in the other's InComing Chat
// window, and an Escape from one closes the chat windows on both screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

// Window tops of the 80 x 25 layout, counted from the row of the InComing Files title (the
// last line printed after the display closes scrolls the whole screen up by one).
constexpr int kIncomingTop = 0;
constexpr int kOutgoingTop = 7;

int layout_row(const SimConsole& console, int offset) { return console.find_row("InComing File") + offset; }

// A row of a chat window's text area (columns 53..78), below its blank first row.
std::string chat_row(const SimConsole& console, int window_top, int row) {
  std::string text = console.row_bytes(layout_row(console, window_top) + 1 + row).substr(52, 26);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

struct ChatStory {
  Transfer t;
  ChatStory() {
    t.line().bps = 9600;
    t.a.full_screen = true;
    t.b.full_screen = true;
    // Each line is typed in one burst, so it goes in one packet.
    // About half a minute of files each way, so the chat happens while they move.
    t.a.send("a.bin", random_bytes(30000, 11));
    t.b.send("b.bin", random_bytes(30000, 12));
    append(t.scenario.a.keys, type_text(3000, "hello\r", 0));
    append(t.scenario.b.keys, type_text(5000, "hi there", 0));
  }
  static void append(std::vector<Key>& keys, const std::vector<Key>& more) { keys.insert(keys.end(), more.begin(), more.end()); }
};

TEST(ChatBothEnds, TypedLinesShowOnTheOtherScreen) {
  ChatStory story;
  TransferResult r = story.t.run();
  r.expect_all_delivered();

  const SimConsole& a = r.run.a.console;
  const SimConsole& b = r.run.b.console;
  // The chat windows stay open to the end (no Escape was typed), over the Settings window.
  for (const SimConsole* screen : {&a, &b}) {
    EXPECT_EQ(screen->find_row("InComing Chat"), layout_row(*screen, kIncomingTop)) << screen->dump();
    EXPECT_EQ(screen->find_row("OutGoing Chat"), layout_row(*screen, kOutgoingTop)) << screen->dump();
    EXPECT_EQ(screen->find_row("Block size:"), 0) << screen->dump();
  }
  EXPECT_EQ(chat_row(b, kIncomingTop, 1), "hello") << b.dump();
  EXPECT_EQ(chat_row(a, kOutgoingTop, 1), "hello") << a.dump();
  EXPECT_EQ(chat_row(a, kIncomingTop, 1), "hi there") << a.dump();
  EXPECT_EQ(chat_row(b, kOutgoingTop, 1), "hi there") << b.dump();
}

TEST(ChatBothEnds, EscapeFromOneEndClosesBoth) {
  ChatStory story;
  ChatStory::append(story.t.scenario.a.keys, type_text(9000, "bye\x1B", 0));
  TransferResult r = story.t.run();
  r.expect_all_delivered();

  const SimConsole& b = r.run.b.console;
  // B showed the text before the Escape closed its windows, and never wrote the Escape.
  EXPECT_NE(b.transcript().find("hello\r\n"), std::string::npos);
  EXPECT_NE(b.transcript().find("bye"), std::string::npos);
  EXPECT_EQ(b.transcript().find('\x1B'), std::string::npos);
  const SimConsole& a = r.run.a.console;
  for (const SimConsole* screen : {&a, &b}) {
    EXPECT_EQ(screen->find_row("InComing Chat"), 0) << screen->dump();
    EXPECT_EQ(screen->find_row("Settings"), layout_row(*screen, kIncomingTop)) << screen->dump();
    EXPECT_NE(screen->find_row("Block size:"), 0) << screen->dump();
  }
}

}  // namespace
}  // namespace tandro::sim
