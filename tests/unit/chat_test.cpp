// Chat: what is typed, what goes on the line and when, and what each screen shows.
#include "transmit/chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/frame.h"
#include "wire/ready_packet.h"
#include "scripted_link.h"
#include "sim/sim_console.h"

namespace tandro {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSideLine = 0xB3;

// The payload is framed exactly as given, so callers write the closing NUL themselves. Their s
// suffix keeps that NUL in the string, where a plain literal would be cut off at it.
Bytes chat_frame(const std::string& payload) {
  return encode_frame('H', reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), false);
}

// One end after a completed handshake, with the full-screen layout drawn and the Settings
// window filled, on a scripted line.
struct ChatRig {
  // Setting kReadyIsReply takes the place of a real handshake. With the flag clear, typed keys are
  // dropped and a waiting line is held back, so tests pass false, or clear the flag later, to get
  // those states.
  explicit ChatRig(sim::ConsoleConfig config = {}, bool handshake_done = true) : console(config) {
    serial.speed = 2400;
    s.settings.load_defaults();
    s.screen.draw_main_screen();
    if (handshake_done) s.handshake.remote.flags1 |= kReadyIsReply;
    s.screen.show_settings();
  }

  // Keys go straight to chat_key, past the keyboard service. The cast keeps bytes above 0x7F from
  // turning negative where char is signed.
  void type(const std::string& keys) {
    for (char c : keys) s.chat.chat_key(static_cast<uint8_t>(c));
  }
  // A single poll is expected to take the whole queued frame and act on it, so tests can look at
  // the screen right after this returns.
  void receive(const Bytes& frame) {
    serial.queue(frame);
    s.receiver.poll_receive();
  }
  void receive_chat(const std::string& payload) { receive(chat_frame(payload)); }
  // Lets the pacing pass and offers the chat a chance to send.
  void send_now() {
    // Moving the clock a full interval means the pacing cannot be what holds a packet back. Tests
    // of the pacing itself move the clock by hand instead.
    fakes.clock.ticks += kChatIntervalTicks;
    s.chat.send_chat_if_due();
  }
  // The swap also empties the serial log, so the next call returns only what was sent since this
  // one.
  Bytes take_sent() {
    Bytes out;
    out.swap(serial.sent);
    return out;
  }

  // One row of a window's text area (columns left+2 to right-1), trailing blanks removed.
  std::string area_row(Window w, int row) const {
    const StatusWindow& win = s.screen.window(w);
    std::string text = console.row_bytes(win.top + row).substr(static_cast<size_t>(win.left + 1),
                                                               static_cast<size_t>(win.right - win.left - 2));
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole string
    // is erased and the result is empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Rows count from 1, and find_row gives 0 when the text is nowhere on the screen.
  bool settings_shown() const { return console.find_row("Block size:") != 0; }

  // Members are initialized in the order declared, and each one here uses those above it: serial
  // refers into fakes, platform is built from serial, console and the fakes, and the session from
  // platform. Reordering them would hand out objects that are not constructed yet.
  fake::FakePlatform fakes;
  fake::ScriptedSerial& serial = fakes.serial;
  sim::SimConsole console;
  Platform platform{serial, fakes.clock, fakes.keyboard, console, fakes.environment, fakes.files};
  Session s{platform};
};

// Enter adds CR LF to the line, and the packet closes with a NUL. The first packet needs no wait;
// after it, 35 ticks are too few and the 36th lets the next one go.
TEST(ChatTyping, HelloAndEnterGoInOnePacketPacedBy36Ticks) {
  ChatRig rig;
  rig.type("hello\r");
  EXPECT_TRUE(rig.s.screen.chat_open);
  EXPECT_EQ(rig.area_row(Window::kOutgoingChat, 2), "hello");
  EXPECT_EQ(rig.s.chat.chat_column(), 0);

  rig.s.chat.send_chat_if_due();  // the first packet goes at the first chance
  EXPECT_EQ(rig.take_sent(), chat_frame("hello\r\n\0"s));
  EXPECT_TRUE(rig.s.chat.chat_line().empty());

  rig.type("x");
  rig.fakes.clock.ticks += kChatIntervalTicks - 1;
  rig.s.chat.send_chat_if_due();
  EXPECT_TRUE(rig.take_sent().empty()) << "within 36 ticks of the last packet";
  rig.fakes.clock.ticks += 1;
  rig.s.chat.send_chat_if_due();
  EXPECT_EQ(rig.take_sent(), chat_frame("x\0"s));

  rig.send_now();
  EXPECT_TRUE(rig.take_sent().empty()) << "nothing typed, nothing sent";
}

TEST(ChatTyping, KeysReachTheChatThroughTheKeyboardService) {
  ChatRig rig;
  // The low byte of each key word is the character: 0x68 is h and 0x69 is i.
  rig.fakes.keyboard.keys = {0x2368 /* h */, 0x1769 /* i */};
  rig.fakes.clock.ticks += 10;
  rig.s.watch.wait_service(1);
  EXPECT_EQ(rig.s.chat.chat_line(), "hi");
  EXPECT_EQ(rig.area_row(Window::kOutgoingChat, 2), "hi");
}

TEST(ChatTyping, IgnoredBeforeTheHandshakeAndInLineMode) {
  {
    ChatRig rig({}, /*handshake_done=*/false);
    // These keys are lost, not saved up: nothing is left in the line for the send that follows.
    rig.type("early");
    EXPECT_FALSE(rig.s.screen.chat_open);
    EXPECT_TRUE(rig.s.chat.chat_line().empty());
    rig.send_now();
    EXPECT_TRUE(rig.take_sent().empty());
  }
  {
    ChatRig rig(sim::ConsoleConfig{false, 80, 25});  // -NF, or no screen to draw on
    rig.type("plain");
    EXPECT_TRUE(rig.s.chat.chat_line().empty());
    rig.send_now();
    EXPECT_TRUE(rig.take_sent().empty());
    rig.receive_chat("from afar\0"s);
    EXPECT_EQ(rig.console.transcript().find("from afar"), std::string::npos);
    EXPECT_EQ(rig.s.receiver.pending(), 0u) << "the packet is still read off the line";
  }
  {
    // Text typed before the remote answered waits; it goes once the remote has answered.
    ChatRig rig;
    rig.type("q");
    rig.s.handshake.remote.flags1 = 0;
    rig.send_now();
    EXPECT_TRUE(rig.take_sent().empty());
    rig.s.handshake.remote.flags1 = kReadyIsReply;
    rig.send_now();
    EXPECT_EQ(rig.take_sent(), chat_frame("q\0"s));
  }
}

// A space typed at column 20 or later is kept and followed by CR LF. Column means screen position,
// not bytes typed: a bell adds none, a Backspace takes one back and Enter starts again at 0. After
// 25 letters the space fills the 26th column, so the row wraps by itself and no CR LF is added.
TEST(ChatTyping, LineBreakAtASpaceAfterTwentyCharacters) {
  struct Case {
    const char* what;
    std::string keys;
    bool breaks;
  } cases[] = {
      {"twenty letters", std::string(20, 'a') + " ", true},
      {"nineteen letters", std::string(19, 'a') + " ", false},
      {"nineteen letters and a bell", std::string(19, 'a') + "\a ", false},
      {"twenty letters after a line of its own", "ab\r" + std::string(20, 'a') + " ", true},
      {"nineteen after an erased character", "x\b" + std::string(19, 'a') + " ", false},
      {"twenty-five letters: the space itself wraps", std::string(25, 'a') + " ", false},
  };
  for (const Case& c : cases) {
    ChatRig rig;
    rig.type(c.keys);
    const std::string& line = rig.s.chat.chat_line();
    // The size test comes first because size() - 3 would wrap around on a shorter line and make
    // compare throw.
    const bool broke = line.size() >= 3 && line.compare(line.size() - 3, 3, " \r\n") == 0;
    EXPECT_EQ(broke, c.breaks) << c.what;
    // Only the twenty-five letter case has 26 keys. It ends at column 0 like the broken lines, but
    // through the wrap.
    if (c.breaks || c.keys.size() == 26) {
      EXPECT_EQ(rig.s.chat.chat_column(), 0) << c.what;
    }
  }
}

// Each Backspace puts three bytes in the line: back, blank, back. At column 0 the column stays 0,
// yet the bytes are still added, so the remote gets them too.
TEST(ChatTyping, BackspaceErasesOnScreenButTravels) {
  ChatRig rig;
  rig.type("\b");
  EXPECT_EQ(rig.s.chat.chat_column(), 0);
  EXPECT_EQ(rig.s.chat.chat_line(), "\b \b");

  rig.type("abc\b");
  EXPECT_EQ(rig.s.chat.chat_column(), 2);
  EXPECT_EQ(rig.area_row(Window::kOutgoingChat, 2), "ab");
  rig.s.chat.send_chat_if_due();
  EXPECT_EQ(rig.take_sent(), chat_frame("\b \babc\b \b\0"s));
}

// Of 85 keys the last 6 are dropped. The 79 kept and the NUL make an 80 byte payload, the longest
// that the receiving side still shows as text.
TEST(ChatTyping, TheLineHoldsSeventyNineCharacters) {
  ChatRig rig;
  rig.type(std::string(85, 'k'));
  EXPECT_EQ(rig.s.chat.chat_line().size(), kChatLineMax);
  // 26 columns to a row while the windows are open: 79 = 3 x 26 + 1; the dropped keys show
  // nothing.
  EXPECT_EQ(rig.area_row(Window::kOutgoingChat, 4), std::string(26, 'k'));
  EXPECT_EQ(rig.area_row(Window::kOutgoingChat, 5), "k");
  rig.s.chat.send_chat_if_due();
  EXPECT_EQ(rig.take_sent(), chat_frame(std::string(79, 'k') + '\0'));
}

TEST(ChatWindows, OpenOverSettingsWithTheRightBorderMovedIn) {
  ChatRig rig;
  EXPECT_TRUE(rig.settings_shown());
  // Thirty letters are one full row of 26 and 4 more, which shows both the right edge and the
  // wrap.
  rig.type(std::string(30, 'w'));
  EXPECT_FALSE(rig.settings_shown());
  EXPECT_EQ(rig.s.screen.window(Window::kIncomingChat).right, 79);
  EXPECT_EQ(rig.s.screen.window(Window::kOutgoingChat).right, 79);
  EXPECT_NE(rig.console.find_row("InComing Chat"), 0);
  EXPECT_EQ(rig.console.find_row("OutGoing Chat"), 14);
  // Text runs in columns 53..78; column 79 stays blank and the frame at 80 is whole.
  // (The first text row stays blank.)
  EXPECT_EQ(rig.console.row_bytes(16).substr(52, 26), std::string(26, 'w'));
  EXPECT_EQ(rig.console.char_at(79, 16), ' ');
  EXPECT_EQ(rig.console.char_at(80, 16), kSideLine);
  EXPECT_EQ(rig.console.row_bytes(17).substr(52, 5), "wwww ");
  EXPECT_EQ(rig.s.screen.current(), Window::kOutgoingChat);
}

// The windows close while the line still holds "bye" and the Escape; both wait there for the next
// packet, so closing must not clear the line.
TEST(ChatWindows, EscapeTypedClosesAtOnceAndTravels) {
  ChatRig rig;
  rig.type("bye\x1B");
  EXPECT_FALSE(rig.s.screen.chat_open);
  EXPECT_TRUE(rig.settings_shown());
  EXPECT_EQ(rig.s.screen.window(Window::kIncomingChat).right, 80);
  EXPECT_EQ(rig.s.screen.window(Window::kOutgoingChat).right, 80);
  // The Settings window is drawn again without the abort hint of the main screen.
  EXPECT_EQ(rig.console.row_text(20).find("to abort"), std::string::npos);
  EXPECT_EQ(rig.console.find_row("Settings"), 7);
  EXPECT_EQ(rig.s.chat.chat_column(), 0);
  rig.s.chat.send_chat_if_due();
  EXPECT_EQ(rig.take_sent(), chat_frame("bye\x1B\0"s));

  // They open again at the next key, cleared.
  rig.type("again");
  EXPECT_TRUE(rig.s.screen.chat_open);
  EXPECT_EQ(rig.area_row(Window::kOutgoingChat, 2), "again");
}

TEST(ChatReceived, OpensTheWindowsAndEscapeClosesThem) {
  ChatRig rig;
  // Another window is made current first, so that the check below can tell whether drawing the
  // chat text put the selection back.
  rig.s.screen.select_window(Window::kIncomingFiles);
  rig.receive_chat("hello there\r\nsecond\0"s);
  EXPECT_TRUE(rig.s.screen.chat_open);
  EXPECT_EQ(rig.area_row(Window::kIncomingChat, 2), "hello there");
  EXPECT_EQ(rig.area_row(Window::kIncomingChat, 3), "second");
  EXPECT_EQ(rig.s.screen.current(), Window::kIncomingFiles) << "output goes back where it was";
  EXPECT_TRUE(rig.s.chat.chat_line().empty()) << "nothing is sent back";

  rig.receive_chat("ok\x1B\0"s);
  EXPECT_FALSE(rig.s.screen.chat_open);
  EXPECT_TRUE(rig.settings_shown());
  EXPECT_EQ(rig.console.transcript().find('\x1B'), std::string::npos) << "Escape is never written out";
}

// A missing NUL is no damage: text then runs to the end of the payload, up to 80 bytes. An empty
// payload, one of 81 bytes or a damaged frame shows question marks instead. A null shown marks the
// one case that is checked by its last row.
TEST(ChatReceived, TextIsTakenUpToTheNulAndDamageShowsQuestionMarks) {
  struct Case {
    const char* what;
    Bytes frame;
    const char* shown;
  } cases[] = {
      {"text after the NUL", chat_frame("ab\0cd\0"s), "ab"},
      {"no NUL at all", chat_frame("abc"), "abc"},
      {"a single byte", chat_frame("z"), "z"},
      {"eighty bytes without NUL", chat_frame(std::string(80, 'm')), nullptr},
      {"longer than eighty bytes", chat_frame(std::string(81, 'm')), "???"},
      {"empty", chat_frame(""), "???"},
      {"damaged", [] {
         Bytes f = chat_frame("hello\0"s);
         // The bit is flipped after encoding, so the frame keeps its size but no longer matches
         // what encode_frame built.
         f[6] ^= 0x01;
         return f;
       }(),
       "???"},
  };
  for (const Case& c : cases) {
    ChatRig rig;
    rig.receive(c.frame);
    if (c.shown != nullptr) {
      EXPECT_EQ(rig.area_row(Window::kIncomingChat, 2), c.shown) << c.what;
    } else {
      // 80 letters wrap over four rows of 26, 26, 26 and 2.
      EXPECT_EQ(rig.area_row(Window::kIncomingChat, 5), "mm") << c.what;
    }
    EXPECT_EQ(rig.area_row(Window::kIncomingChat, 3).find("cd"), std::string::npos) << c.what;
  }
}

TEST(ChatReceived, ControlCharactersAreMadeVisibleOrActInTheWindow) {
  ChatRig rig;
  // The literal is split before b because a hex escape takes every hex digit that follows, and b
  // is one. Control bytes show as a caret and the byte plus 0x40, so 0x09 becomes ^I, while 0xB1
  // is shown unchanged.
  rig.receive_chat("a\x01\x09\x7F\xB1" "b\0"s);
  EXPECT_EQ(rig.area_row(Window::kIncomingChat, 2), "a^A^I^?\xB1" "b");
  // CR LF moves to the next row, the Backspace sequence blanks the c, and the lone CR returns to
  // the start of the same row, where X replaces the a.
  rig.receive_chat("\r\nabc\b \b\rX\0"s);
  EXPECT_EQ(rig.area_row(Window::kIncomingChat, 3), "Xb");
  // The terminal's own control sequences never get through: only the lone ESC and nothing
  // else of it is dropped, and the ESC closes the windows.
  rig.receive_chat("\x1B[2J\0"s);
  EXPECT_FALSE(rig.s.screen.chat_open);
  EXPECT_EQ(rig.console.transcript().find('\x1B'), std::string::npos);
}

// Received and typed bells share one limit. The wait counts from the last bell that rang: the two
// refused one tick early do not restart it, so the next rings a tick later.
TEST(ChatReceived, BellsRingAtMostOnceASecond) {
  ChatRig rig;
  rig.receive_chat(std::string(60, '\a') + "ding" + '\0');
  EXPECT_EQ(rig.console.bells(), 1);
  EXPECT_EQ(rig.area_row(Window::kIncomingChat, 2), "ding") << "bells take no column";
  rig.fakes.clock.ticks += kChatBellTicks - 1;
  rig.receive_chat("\a\0"s);
  rig.type("\a");
  EXPECT_EQ(rig.console.bells(), 1);
  rig.fakes.clock.ticks += 1;
  rig.type("\a");
  EXPECT_EQ(rig.console.bells(), 2);
  EXPECT_EQ(rig.s.chat.chat_line(), "\a\a") << "every bell still travels";
}

// On 43 rows the outgoing window starts at row 23 instead of 14. The frame byte at column 51, row
// 37 must be the same before and after the windows close, so the redraw has to follow the taller
// layout as well.
TEST(ChatWindows, TallScreenGrowsTheChatWindowsWithTheLayout) {
  ChatRig rig(sim::ConsoleConfig{true, 80, 43});
  rig.receive_chat("tall\0"s);
  EXPECT_EQ(rig.console.find_row("InComing Chat"), 7);
  EXPECT_EQ(rig.console.find_row("OutGoing Chat"), 23);
  EXPECT_EQ(rig.console.char_at(51, 37), 0xC0);
  rig.type("\x1B");
  EXPECT_EQ(rig.console.char_at(51, 37), 0xC0);
  EXPECT_EQ(rig.console.find_row("OutGoing Chat"), 0);
}

}  // namespace
}  // namespace tandro
