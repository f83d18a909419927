// The ACK window fitted to the round trip: over a long line the sender holds more blocks
// unacknowledged than the handshake settled, unless -W fixed the window or the remote agreed
// no extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

// The widest window the console showed.
int widest_window(const std::string& text) {
  int widest = 0;
  for (size_t at = text.find("Window: "); at != std::string::npos; at = text.find("Window: ", at + 1)) {
    widest = std::max(widest, std::atoi(text.c_str() + at + 8));
  }
  return widest;
}

TEST(WindowFit, ALongLineWidensTheWindowBetweenTwoEndsOfThisProgram) {
  struct Case {
    const char* what;
    std::vector<std::string> a_options, b_options;
    bool fitted;
  } cases[] = {
      {"defaults", {}, {}, true},
      {"-W8 at the sender", {"-W8"}, {}, false},
      {"a plain receiver", {}, {"-NE"}, false},
  };
  uint32_t fitted_ms = 0, fixed_ms = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer t;
    t.scenario.line.bps = 115200;
    t.scenario.line.latency_ms = 600;
    for (const std::string& o : c.a_options) t.a.options.push_back(o);
    for (const std::string& o : c.b_options) t.b.options.push_back(o);
    t.a.send("data.bin", random_bytes(200 * 1024, 9));
    TransferResult r = t.run();
    r.expect_all_delivered();
    const int widest = widest_window(r.run.a.text());
    if (c.fitted) {
      // 1.2 s of round trip at 11520 bytes a second is 13 blocks of 1024 on the line alone.
      EXPECT_GT(widest, 16) << r.run.a.text();
      EXPECT_LE(widest, 32) << r.run.a.text();
      fitted_ms = r.run.a.end_ms;
    } else {
      EXPECT_EQ(widest, 8) << r.run.a.text();
      if (fixed_ms == 0) fixed_ms = r.run.a.end_ms;
    }
  }
  // A window of 8 blocks covers only 0.7 s of the line: the sender waits for ACKs.
  EXPECT_LT(fitted_ms * 10, fixed_ms * 8) << fitted_ms << " ms against " << fixed_ms << " ms";
}

}  // namespace
}  // namespace tandro::sim
