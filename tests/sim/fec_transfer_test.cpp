// Parity on data frames between two ends that agreed "fec": off on a clean line, on once the
// line damages frames, repairing what it can, and off again when the line clears. Every
// file arrives whole either way.
#include <gtest/gtest.h>

#include <string>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

// One 64 KiB file from A to B over a line whose faults `noisy` sets in both directions.
template <typename Noise>
TransferResult send_over(Transfer& t, Noise noisy, uint64_t seed) {
  t.scenario.seed = seed;
  t.a.send("data.bin", random_bytes(65536, seed));
  noisy(t.line().a_to_b);
  noisy(t.line().b_to_a);
  return t.run();
}

// The bytes that the receiver's log says the parity repaired; -1 without the notice.
long repaired_in_log(const std::string& log) {
  const size_t at = log.find("; repaired ");
  if (at == std::string::npos) return -1;
  return std::stol(log.substr(at + 11));
}

TEST(Fec, CleanLineCarriesNoParity) {
  Transfer t;
  TransferResult r = send_over(t, [](Faults&) {}, 1);
  r.expect_all_delivered();
  EXPECT_EQ(r.run.a.text().find("FEC:"), std::string::npos) << r.run.a.text();
  EXPECT_EQ(r.log(End::b).find("fec:"), std::string::npos) << r.log(End::b);
}

TEST(Fec, NoisyLinesAreRepairedAndFasterThanWithoutParity) {
  struct Case {
    const char* what;
    void (*noise)(Faults&);
  };
  const Case cases[] = {
      {"bit errors 1e-4", [](Faults& f) { f.bit_error = one_in(10000); }},
      {"bursts", [](Faults& f) { f.burst = Burst{one_in(4000), one_in(8), one_in(4)}; }},
      {"bit errors and dropped bytes",
       [](Faults& f) {
         f.bit_error = one_in(20000);
         f.drop = one_in(20000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer with;
    TransferResult r = send_over(with, c.noise, 31);
    r.expect_all_delivered();
    const std::string sender = r.run.a.text();
    EXPECT_NE(sender.find("FEC: parity "), std::string::npos) << sender;
    EXPECT_GT(repaired_in_log(r.log(End::b)), 0) << r.log(End::b);
    // The sender's log has what the receiver told it it repaired.
    EXPECT_NE(r.log(End::a).find("remote repaired"), std::string::npos) << r.log(End::a);

    Transfer without;
    without.both("-NE");
    TransferResult plain = send_over(without, c.noise, 31);
    plain.expect_all_delivered();
    EXPECT_LT(r.run.end_ms, plain.run.end_ms) << c.what;
  }
}

TEST(Fec, ParityGoesOffWhenTheLineClears) {
  Transfer t;
  t.line().faults_end_at_ms = 15000;
  t.scenario.seed = 41;
  t.a.send("data.bin", random_bytes(256 * 1024, 41));
  t.line().a_to_b.bit_error = one_in(10000);
  t.line().b_to_a.bit_error = one_in(10000);
  TransferResult r = t.run();
  r.expect_all_delivered();
  const std::string sender = r.run.a.text();
  const size_t on = sender.find("FEC: parity ");
  ASSERT_NE(on, std::string::npos) << sender;
  EXPECT_NE(sender.find("FEC: parity 0 ", on), std::string::npos) << sender;
}

}  // namespace
}  // namespace tandro::sim
