// Compressed blocks between two ends that agreed them: text crosses in far fewer bytes,
// random data goes exactly as without compression, both arrive whole on damaged lines and
// after a resume; toward an end that offers nothing every block goes as itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "resume_story.h"
#include "support/text_bytes.h"
#include "support/wire_frames.h"
#include "transfer_story.h"
#include "wire/data_packet.h"

namespace tandro::sim {
namespace {

// The data frames a direction sent, as code and payload.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> data_frames(const Result& r, End sender) {
  const std::string bytes = r.from(sender).trace.sent_bytes();
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
  for (test::SplitFrame& f : test::split_wire({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) {
    if (is_data_code(f.code)) out.emplace_back(f.code, std::move(f.payload));
  }
  return out;
}

TEST(Compression, TextCrossesShorterAndRandomDataAsItIs) {
  Transfer t;
  t.a.send("service.log", log_text(120000, 1));
  t.a.send("noise.bin", random_bytes(30000, 2));
  // Text after random bytes: the sender, which tries such data less and less often, still
  // finds it.
  t.a.send("mixed.dat", random_bytes(30000, 4) + log_text(60000, 5));
  t.b.send("other.log", log_text(50000, 3));
  t.both("-NM");
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_NE(r.run.a.text().find("Extensions: frames empty names sizes resize compress"), std::string::npos) << r.run.a.text();
  // Text goes in well under a third of its bytes (random data adds its own 60000 and more).
  EXPECT_LT(r.run.a_to_b.counters.on_wire, 180000u / 3 + 62000u) << r.run.summary();
  EXPECT_LT(r.run.b_to_a.counters.on_wire, 50000u / 2) << r.run.summary();

  // Random data: the same data packets, byte for byte, as toward an end that offers nothing.
  Transfer agreed_run, plain_run;
  for (Transfer* u : {&agreed_run, &plain_run}) u->a.send("noise.bin", random_bytes(30000, 2));
  agreed_run.both("-NM-");  // 'D' packets on both sides, as the plain wire sends them
  plain_run.both("-NE");
  const TransferResult agreed = agreed_run.run(), plain = plain_run.run();
  agreed.expect_all_delivered();
  plain.expect_all_delivered();
  EXPECT_EQ(data_frames(agreed.run, End::a), data_frames(plain.run, End::a));
}

TEST(Compression, ArrivesWholeOnADamagedLine) {
  struct Noise {
    const char* what;
    void (*apply)(Faults&);
  } noises[] = {
      {"bit errors", [](Faults& f) { f.bit_error = one_in(30000); }},
      {"dropped bytes", [](Faults& f) { f.drop = one_in(6000); }},
      {"bursts", [](Faults& f) { f.burst = Burst{one_in(15000), one_in(40), one_in(8)}; }},
      {"lost frames", [](Faults& f) { f.frames = {{FaultKind::lose_frame, 'D', 3}, {FaultKind::lose_frame, 'F', 5},
                                                  {FaultKind::lose_frame, 'D', 12}}; }},
  };
  for (const Noise& noise : noises) {
    for (const std::vector<std::string>& blocks : {std::vector<std::string>{"-NM"}, {"-S4096", "-NM-"}}) {
      SCOPED_TRACE(std::string(noise.what) + " " + testing::PrintToString(blocks));
      Transfer t;
      t.scenario.seed = 31;
      for (const std::string& o : blocks) t.both(o);
      t.a.send("a.log", log_text(80000, 4));
      t.a.send("a.bin", random_bytes(20000, 5));
      t.b.send("b.log", log_text(60000, 6));
      noise.apply(t.line().a_to_b);
      noise.apply(t.line().b_to_a);
      TransferResult r = t.run();
      r.expect_all_delivered();
      EXPECT_GT(r.run.faults.size(), 0u) << "the line did no damage";
    }
  }
}

TEST(Compression, AResumedFileGoesOnCompressed) {
  for (const bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noisy" : "clean");
    ResumeStory s;
    s.send("big.log", log_text(400000, 7));
    auto line = [&](Scenario sc) {
      if (noisy) {
        sc.seed = 8;
        sc.line.a_to_b.bit_error = one_in(40000);
        sc.line.b_to_a.bit_error = one_in(20000);
      }
      return sc;
    };
    Scenario first = line(s.scenario({}, {"-K"}));
    first.line.a_to_b.carrier_drop_after_bytes = 40000;
    const Result cut = s.run(first);
    EXPECT_EQ(cut.b.code, 10) << cut.summary();
    const auto partial = s.received("big.log");
    ASSERT_TRUE(partial.has_value());
    ASSERT_GT(partial->size(), 40000u) << "the text went compressed";

    const Result r = s.run(line(s.scenario({}, {"-R", "-O", "-K"})));
    EXPECT_EQ(r.a.code, 0) << r.summary() << r.a.text();
    EXPECT_EQ(r.b.code, 0) << r.summary() << r.b.text();
    EXPECT_TRUE(s.received("big.log") == s.sent("big.log")) << r.summary();
    EXPECT_NE(shown(r.b).find("Crash recovery at block"), std::string::npos) << r.b.text();
    EXPECT_LT(r.a_to_b.counters.on_wire, (400000u - partial->size()) / 2) << r.summary();
  }
}

TEST(Compression, TowardAnEndThatOffersNothingEveryBlockGoesAsItself) {
  for (End plain : {End::a, End::b}) {
    Transfer t;
    (plain == End::a ? t.a : t.b).options.push_back("-NE");
    t.a.send("a.log", log_text(20000, 9));
    TransferResult r = t.run();
    r.expect_all_delivered();
    size_t data_bytes = 0;
    for (const auto& [code, payload] : data_frames(r.run, End::a)) data_bytes += payload.size() - data_head_bytes(code);
    EXPECT_EQ(data_bytes, 20000u);
  }
}

}  // namespace
}  // namespace tandro::sim
