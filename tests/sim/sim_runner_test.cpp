// The runner: a story told with fake programs, determinism, and two real Sessions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "sim/virtual_clock.h"
#include "support/random_bytes.h"

namespace tandro::sim {
namespace {

using Words = std::vector<std::string>;

void send_frame(Platform& p, char code, const std::string& payload = "") {
  const std::string frame = std::string("\x02") + code + payload + "\x1B";
  for (char c : frame) {
    while (!p.serial.put(static_cast<uint8_t>(c))) p.clock.idle();
  }
}

// Collects frames from the line: returns false when none completes before the deadline.
struct FrameReader {
  std::string partial;
  bool in_frame = false;
  bool next(Platform& p, std::string* frame, uint32_t deadline_ticks) {
    while (p.clock.ticks_now() < deadline_ticks && p.serial.status().carrier) {
      while (auto b = p.serial.get()) {
        if (*b == 0x02) {
          partial.clear();
          in_frame = true;
        } else if (in_frame && *b == 0x1B) {
          in_frame = false;
          *frame = partial;
          return true;
        } else if (in_frame) {
          partial.push_back(static_cast<char>(*b));
        }
      }
      p.clock.idle();
    }
    return false;
  }
};

// A: sends the file named by its first argument in 'D' frames of 32 bytes, lets them drain,
// then sends 'Z' every half second until an 'A' comes back.
int file_sender(Platform& p, const Words& words) {
  p.environment.ignore_interrupts();
  if (!p.serial.open("sim", nullptr)) return 1;
  const std::string path = p.environment.current_directory() + "/" + words.at(1);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 2;
  char chunk[32];
  size_t n, total = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    send_frame(p, 'D', std::string(chunk, n));
    total += n;
  }
  std::fclose(f);
  while (p.serial.tx_pending() > 0) p.clock.idle();
  FrameReader reader;
  std::string frame;
  for (int attempt = 0; attempt < 40; ++attempt) {
    send_frame(p, 'Z');
    if (reader.next(p, &frame, p.clock.ticks_now() + 9) && frame == "A") {
      p.console.write("sent " + std::to_string(total) + " bytes\r\n");
      return 0;
    }
  }
  p.console.write("no answer\r\n");
  return 5;
}

// B: collects 'D' payloads that look whole, writes them to "got.txt" at the first 'Z', and
// answers 'A'.
int file_receiver(Platform& p, const Words&) {
  FrameReader reader;
  std::string frame, data;
  int bad = 0;
  while (reader.next(p, &frame, p.clock.ticks_now() + 400)) {
    if (frame == "Z") {
      const std::string path = p.environment.current_directory() + "/got.txt";
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
      send_frame(p, 'A');
      const std::string log = p.environment.variable("DSZLOG").value_or("none");
      p.console.write("received " + std::to_string(data.size()) + " bytes, " + std::to_string(bad) +
                      " bad frames, log " + log + "\r\n");
      // Stays a little so that A hears the answer, and answers a repeated 'Z' again.
      while (reader.next(p, &frame, p.clock.ticks_now() + 36)) {
        if (frame == "Z") send_frame(p, 'A');
      }
      return 0;
    }
    if (!frame.empty() && frame[0] == 'D' && frame.size() <= 33) {
      data += frame.substr(1);
    } else {
      ++bad;
    }
  }
  return 3;
}

std::string text_of(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(SimRunner, AFileCrossesACleanLine) {
  Scenario s;
  s.a.args = {"sender", "hello.txt"};
  s.a.files["hello.txt"] = text_of(1000);
  s.b.env["DSZLOG"] = "dsz.log";
  s.line.bps = 9600;
  Result r = run(s, file_sender, file_receiver);
  ASSERT_EQ(r.a.code, 0) << r.summary();
  EXPECT_EQ(r.b.code, 0) << r.summary();
  EXPECT_EQ(r.b.file("got.txt"), text_of(1000));
  EXPECT_EQ(r.a.text(), "sent 1000 bytes\n");
  EXPECT_EQ(r.b.text(), "received 1000 bytes, 0 bad frames, log dsz.log\n");
  EXPECT_TRUE(r.a.interrupts_ignored);
  EXPECT_FALSE(r.b.interrupts_ignored);
  EXPECT_EQ(r.a.device, "sim");
  EXPECT_EQ(frame_codes(r.a_to_b.trace.sent_bytes()), std::string(32, 'D') + "Z");
  EXPECT_EQ(frame_codes(r.b_to_a.trace.kept_bytes()), "A");
  // 1000 bytes and 33 frames of 3 bytes' framing at 960 bytes a second.
  EXPECT_NEAR(r.a.end_ms, 1100, 60);
  EXPECT_TRUE(r.faults.empty());
}

Scenario noisy_scenario(uint64_t seed) {
  Scenario s;
  s.seed = seed;
  s.a.args = {"sender", "data.txt"};
  s.a.files["data.txt"] = text_of(20000);
  s.line.bps = 19200;
  s.line.latency_ms = 15;
  for (Faults* f : {&s.line.a_to_b, &s.line.b_to_a}) {
    f->bit_error = one_in(20000);
    f->drop = one_in(5000);
    f->lose_frame = one_in(50);
    f->flip_code = one_in(100);
  }
  return s;
}

void expect_same_run(const Result& x, const Result& y) {
  EXPECT_EQ(x.a.code, y.a.code);
  EXPECT_EQ(x.b.code, y.b.code);
  EXPECT_EQ(x.end_ms, y.end_ms);
  EXPECT_EQ(x.a.console.transcript(), y.a.console.transcript());
  EXPECT_EQ(x.b.console.transcript(), y.b.console.transcript());
  EXPECT_TRUE(x.a_to_b.trace.sent == y.a_to_b.trace.sent);
  EXPECT_TRUE(x.a_to_b.trace.arrived == y.a_to_b.trace.arrived);
  EXPECT_TRUE(x.b_to_a.trace.sent == y.b_to_a.trace.sent);
  EXPECT_TRUE(x.b_to_a.trace.arrived == y.b_to_a.trace.arrived);
  EXPECT_TRUE(x.faults == y.faults);
  EXPECT_EQ(x.b.file("got.txt"), y.b.file("got.txt"));
}

TEST(SimRunner, TheSameSeedGivesTheSameRunByteForByte) {
  const Result first = run(noisy_scenario(7), file_sender, file_receiver);
  const Result second = run(noisy_scenario(7), file_sender, file_receiver);
  ASSERT_GT(first.faults.size(), 10u) << first.summary();
  EXPECT_GT(first.a_to_b.counters.damaged_frames, 5u);
  expect_same_run(first, second);

  const Result other = run(noisy_scenario(8), file_sender, file_receiver);
  EXPECT_FALSE(first.faults == other.faults);
}

TEST(SimRunner, TwoSessionsOnANoisyLineRunTheSameTwice) {
  // The programs print the paths of the files they receive, so both runs use the same
  // directories, emptied in between.
  char base[] = "/tmp/tandro-sim-test-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  auto scenario = [&] {
    Scenario s;
    s.seed = 2024;
    s.a.dir = std::string(base) + "/a";
    s.b.dir = std::string(base) + "/b";
    std::filesystem::remove_all(s.a.dir);
    std::filesystem::remove_all(s.b.dir);
    s.a.args = {"tandro", "-P1", "a.bin"};
    // Random bytes: text would go compressed, in too few frames for the noise to strike.
    s.a.files["a.bin"] = random_bytes(60000, 1);
    s.b.args = {"tandro", "-P1", "-NF", "b.bin"};
    s.b.files["b.bin"] = random_bytes(40000, 2);
    s.line.bps = 19200;
    s.line.latency_ms = 30;
    for (Faults* f : {&s.line.a_to_b, &s.line.b_to_a}) {
      f->bit_error = one_in(200000);
      f->lose_frame = one_in(100);
    }
    s.limit_ms = 20 * 60 * 1000;
    return s;
  };
  const Result first = run(scenario());
  const Result second = run(scenario());
  std::filesystem::remove_all(base);
  ASSERT_GT(first.faults.size(), 3u) << first.summary();
  EXPECT_FALSE(first.a.console.transcript().empty());
  EXPECT_FALSE(first.b.console.transcript().empty());
  expect_same_run(first, second);
  EXPECT_EQ(first.a.console.dump(), second.a.console.dump());
}

TEST(SimRunner, TwoSessionsRunUnderTheSimulator) {
  // Whatever the program does with these command lines, both ends must come to their end
  // on their own, under the baton, without escaping exceptions.
  for (const Words& words : {Words{"tandro"}, Words{"tandro", "-P1"}}) {
    Scenario s;
    s.a.args = s.b.args = words;
    s.limit_ms = 10 * 60 * 1000;
    Result r = run(s);
    for (End e : {End::a, End::b}) {
      EXPECT_TRUE(r.end(e).finished) << r.summary();
      EXPECT_EQ(r.end(e).error, "") << r.summary();
    }
  }
}

}  // namespace
}  // namespace tandro::sim
