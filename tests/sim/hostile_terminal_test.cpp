// Terminal safety: a hostile peer sends a corpus of terminal attacks through every place the
// program shows remote text (file names in the header, receiving and incomplete lines, the
// remote version in the Settings window, incoming chat). Whatever it sends, the console
// receives no control byte but CR, LF, BS and BEL (the consoles turn every other byte into
// a code-page 437 glyph, so no escape, C1 control or UTF-8 sequence can be formed), bells
// are thinned, and the program answers nothing outside its own frames.
#include <gtest/gtest.h>

#include <string>

#include "hostile_peer.h"
#include "sim/runner.h"

namespace tandro::sim {
namespace {

// Bytes a console may be given: printable ones (code-page 437, 20h-FFh but 7Fh), and the
// four controls whose effect stays inside the current window.
std::string first_forbidden(const std::string& transcript) {
  for (size_t i = 0; i < transcript.size(); ++i) {
    const auto b = static_cast<uint8_t>(transcript[i]);
    const bool allowed = b >= 0x20 ? b != 0x7F : (b == '\r' || b == '\n' || b == '\b' || b == '\a');
    if (!allowed) {
      return "byte " + std::to_string(b) + " at " + std::to_string(i) + " after \"" +
             transcript.substr(i > 30 ? i - 30 : 0, 30) + "\"";
    }
  }
  return "";
}

// What the program sent outside its frames: only the wake-up string, the CR after a ready
// packet and Control-X may stand between frames.
std::string stray_bytes(const std::string& sent) {
  std::string stray;
  bool in_frame = false;
  for (const char c : sent) {
    const auto b = static_cast<uint8_t>(c);
    if (in_frame) {
      in_frame = b != 0x1B;
    } else if (b == 0x02) {
      in_frame = true;
    } else if (std::string("\rTD*\x18\x1b").find(c) == std::string::npos) {
      stray.push_back(c);
    }
  }
  return stray;
}

TEST(HostileTerminal, RemoteTextNeverDrivesTheTerminal) {
  for (const bool full_screen : {true, false}) {
    SCOPED_TRACE(full_screen ? "full screen" : "line mode");
    Scenario s;
    s.a.args = {"tandro", "-P1"};
    if (!full_screen) s.a.args.push_back("-NF");
    s.a.console.screen = full_screen;
    s.b.args = {"peer"};
    s.limit_ms = 10 * 60 * 1000;
    const Result r = run(s, session_program(), HostilePeer(terminal_attacks()));
    ASSERT_TRUE(r.a.finished) << r.summary();
    EXPECT_EQ(r.a.code, 4) << "nothing moved, so the code is 4\n" << r.summary() << r.a.text();
    const std::string& t = r.a.console.transcript();
    EXPECT_EQ(first_forbidden(t), "");
    // The remote's texts did arrive and were shown, made visible.
    EXPECT_NE(t.find("Refused file name '^[]0;pwned ti'"), std::string::npos);
    if (full_screen) {
      EXPECT_NE(t.find("Remote version: ^[[c"), std::string::npos);
    }
    // Forty bells in one chat text ring once; one per text at most.
    EXPECT_LE(r.a.console.bells(), static_cast<int>(terminal_attacks().size()));
    EXPECT_EQ(stray_bytes(r.a_to_b.trace.sent_bytes()), "");
  }
}

}  // namespace
}  // namespace tandro::sim
