// A resumed transfer whatever the order in which the two ends start. The receiving end's
// last handshake reply can follow its resume reply (when the sender's reply and its file
// header are taken in by one poll, the header is answered inside the start-up wait and the
// wait's closing reply goes out after it); the sender must still act on the resume
// decision, since in resume mode it waits for one without a time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "resume_story.h"

namespace tandro::sim {
namespace {

TEST(ResumeStartup, EveryOrderOfStartingResumes) {
  struct Case {
    const char* what;
    uint32_t a_start_ms, b_start_ms;
  } cases[] = {
      {"A first", 0, 1500},
      {"B first", 1500, 0},
      {"together", 0, 0},
      {"B a minute later", 0, 60000},
  };
  const std::string data = random_bytes(50 * 1024, 21);
  // 1 ms: both ends poll all the time. 40 ms: several packets arrive between two polls.
  for (const uint32_t quantum_ms : {1u, 40u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", quantum " + std::to_string(quantum_ms) + " ms");
      ResumeStory s;
      s.send("order.bin", data);
      s.hold("order.bin", data.substr(0, 30 * 1024));
      Scenario sc = s.scenario({}, {"-R", "-O"});
      sc.quantum_ms = quantum_ms;
      const Result r = s.run(sc, started_at(c.a_start_ms), started_at(c.b_start_ms));
      EXPECT_EQ(r.a.code, 0) << r.summary() << r.a.text();
      EXPECT_EQ(r.b.code, 0) << r.summary() << r.b.text();
      EXPECT_TRUE(s.received("order.bin") == data) << r.summary();
      for (const End e : {End::a, End::b}) {
        EXPECT_NE(shown(r.end(e)).find("Crash recovery at block 31\r\n"), std::string::npos) << r.end(e).text();
      }
      // Nothing waited for a time-out: 20 blocks take about six seconds.
      EXPECT_EQ(shown(r.b).find("Receive timeout"), std::string::npos) << r.b.text();
      EXPECT_LT(r.a.end_ms, std::max(c.a_start_ms, c.b_start_ms) + 20000u) << r.summary();
    }
  }
}

}  // namespace
}  // namespace tandro::sim
