// Files the plain header cannot describe, between two ends that agreed "sizes": their block
// numbers pass 65535 in the data packets, the replies and the VERIFY packets, also through
// damage and resume. Toward an end that offers nothing a file of 5 GiB is refused as on the
// plain wire. (bench/sizes moves a file of 5 GiB whole, or resumes one past 4 GiB, in the
// simulator; bench/sizes-tcp between two processes.)
#include <gtest/gtest.h>

#include <string>

#include "generated_files.h"
#include "run/exit_code.h"
#include "resume_story.h"
#include "transfer_story.h"

namespace tandro::sim {
namespace {

// 140000 bytes in blocks of 2: 70000 blocks, past 65535 at -S2 (which the plain wire would
// carry with blocks of 3). Noise makes the receiver ask for blocks on both sides of 65536.
TEST(Sizes, BlockNumbersPast65535SurviveDamage) {
  const struct {
    const char* options;
  } cases[] = {{"-S2"}, {"-S2 -NM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Transfer t;
    t.scenario.line.bps = 115200;
    t.scenario.limit_ms = 4 * 60 * 60 * 1000;
    t.both("-S2");
    if (std::string(c.options).find("-NM") != std::string::npos) t.both("-NM");
    t.a.send("wide.bin", random_bytes(140000, 31));
    t.b.send("small.bin", random_bytes(3000, 32));
    t.line().a_to_b.drop = one_in(40000);
    t.line().a_to_b.bit_error = one_in(800000);
    t.line().b_to_a.drop = one_in(20000);
    TransferResult r = t.run();
    r.expect_all_delivered();
    const std::string a = r.run.a.text();
    EXPECT_NE(a.find("(70000 blocks, 140000 bytes)"), std::string::npos) << a;
    EXPECT_NE(a.find("Extensions: frames empty names sizes"), std::string::npos) << a;
    EXPECT_GT(r.run.faults.size(), 0u) << r.run.summary();
  }
}

// B holds the first 65600 blocks of a file of 65700 blocks of 256 bytes: the VERIFY packets
// cover blocks past 65535 and the file resumes at block 65601.
TEST(Sizes, ResumeVerifiesAndSeeksPast65535) {
  ResumeStory s;
  const std::string data = random_bytes(65700 * 256 - 10, 33);
  s.send("wide.bin", data);
  s.hold("wide.bin", data.substr(0, 65600 * 256));
  Scenario sc = s.scenario({"-S256"}, {"-R", "-O", "-S256"});
  sc.line.bps = 115200;
  const Result r = s.run(sc);
  EXPECT_EQ(r.a.code, 0) << r.summary() << r.a.text();
  EXPECT_EQ(r.b.code, 0) << r.summary() << r.b.text();
  EXPECT_TRUE(s.received("wide.bin") == data) << r.b.text();
  for (const End e : {End::a, End::b}) {
    const std::string t = shown(r.end(e));
    EXPECT_EQ(count_of(t, "Verify blocks 65501 to 65600"), 1u) << end_name(e);
    EXPECT_EQ(count_of(t, "Crash recovery at block 65601"), 1u) << end_name(e) << "\n" << r.end(e).text();
  }
  // The 65600 blocks held never cross the line, only their CRCs.
  EXPECT_LT(r.a_to_b.counters.on_wire, 65600u * 4 + 100u * 256 + 20000u) << r.summary();
}

constexpr int64_t kFiveGib = int64_t{5} << 30;

// Toward an end that offers nothing, a file of 5 GiB is refused as on the plain wire: the
// other file moves, and the exit code says that one did not.
TEST(Sizes, ThePlainWireRefusesAFileOfFiveGib) {
  for (const bool a_plain : {true, false}) {
    SCOPED_TRACE(a_plain ? "-NE at A" : "-NE at B");
    BigTransfer t(kFiveGib, a_plain ? std::vector<std::string>{"-NE"} : std::vector<std::string>{},
                  a_plain ? std::vector<std::string>{} : std::vector<std::string>{"-NE"}, 115200);
    const Result r = t.run();
    EXPECT_EQ(r.a.code, tandro::kExitSomeNotMoved) << r.summary() << r.a.text();
    EXPECT_EQ(r.b.code, 0) << r.summary() << r.b.text();
    EXPECT_NE(r.a.text().find("File too large to transmit 'big.bin'"), std::string::npos) << r.a.text();
    EXPECT_EQ(t.sink().sink_length, -1) << "nothing of it was announced";
  }
}


}  // namespace
}  // namespace tandro::sim
