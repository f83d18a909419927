// The faults of a simulated line: every kind alone and together, checked against the fault
// log (which must explain every difference between what was sent and what went onto the
// wire), frame-aware faults by script, bursts, damaged-frame counts and the timed events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/fault_injector.h"
#include "sim/runner.h"
#include "sim/virtual_clock.h"

namespace tandro::sim {
namespace {

using Words = std::vector<std::string>;
// These two bytes open and close a frame. The generator, the replay and the expected strings below
// all rely on them.
constexpr char kStx = 0x02;
constexpr char kEsc = 0x1B;

// Frames as the protocol writes them (payloads never hold a plain 02h or 1Bh), with a few
// bytes between frames now and then.
std::string frame_stream(int count, uint64_t seed = 99) {
  Prng prng(seed);
  const char codes[] = "DAZNQSE";
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The codes repeat every seven frames, so a short stream's frame order is known in advance:
    // frame 8 is a D again.
    const char code = codes[i % 7];
    out.push_back(kStx);
    out.push_back(code);
    // A payload is at most 62 bytes, which makes the longest frame 65 bytes with its start, code
    // and end. The bound used in the heal test depends on this.
    const size_t length = code == 'Z' ? 0 : 3 + prng.below(60);
    for (size_t j = 0; j < length; ++j) {
      uint8_t b;
      // A payload byte equal to 02h or 1Bh is drawn again, because it would look like a frame
      // boundary to the replay below.
      do {
        b = static_cast<uint8_t>(prng.below(256));
      } while (b == 0x02 || b == 0x1B);
      out.push_back(static_cast<char>(b));
    }
    out.push_back(kEsc);
    // Every tenth frame is followed by a CR that belongs to no frame.
    if (i % 10 == 9) out += "\r";
  }
  return out;
}

// What the injector put out, with the log and counters it filled on the way.
struct Injected {
  std::string out;
  FaultLog log;
  DirectionCounters counters;
};

// Byte i is fed at time i ms.
Injected inject(const std::string& in, const Faults& faults, uint64_t seed = 1, uint32_t faults_end_ms = kNever) {
  Injected r;
  // The injector writes into r's log and counters, so r is declared before it and outlives it.
  FaultInjector injector(faults, Dir::a_to_b, seed, r.log, r.counters, faults_end_ms);
  // With one byte per millisecond, a time in ms is also an offset into the input. The heal test
  // uses this to pick its point.
  for (size_t i = 0; i < in.size(); ++i) injector.feed(static_cast<uint8_t>(in[i]), static_cast<uint32_t>(i), r.out);
  injector.flush(static_cast<uint32_t>(in.size()), r.out);
  return r;
}

// Rebuilds what went onto the wire from the sent bytes and the fault log alone.
std::string replay(const std::string& sent, const FaultLog& log) {
  std::string out;
  // Index of the next record not yet used. It only moves forward, so the log has to be in order of
  // offset.
  size_t k = 0;
  bool losing = false, truncating = false;
  for (size_t i = 0; i < sent.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(sent[i]);
    // Inside a cut, bytes vanish until the frame ends. A lost frame's 1Bh vanishes too, while a
    // truncated frame's 1Bh is sent. An 02h ends either kind of cut, because a new frame begins
    // there.
    if (losing || truncating) {
      if (b == kStx) {
        losing = truncating = false;
      } else if (b == kEsc && losing) {
        losing = false;
        continue;
      } else if (b == kEsc) {
        truncating = false;
      } else {
        continue;
      }
    }
    bool dropped = false, duplicated = false;
    std::string extra;
    // One byte can have several records. Bytes skipped above never get here, so a record logged
    // for one of them would leave k behind and fail the check at the end.
    for (; k < log.size() && log[k].offset == i; ++k) {
      const FaultRecord& f = log[k];
      switch (f.kind) {
        // The record sits on the first byte that goes missing, so that byte is dropped here and
        // the flag takes care of the ones after it.
        case FaultKind::lose_frame: losing = dropped = true; break;
        case FaultKind::truncate: truncating = dropped = true; break;
        case FaultKind::flip_stx:
        case FaultKind::flip_code:
        // The detail is an XOR mask, so two flips of the same byte add up in either order.
        case FaultKind::bit_error: b ^= f.detail; break;
        case FaultKind::drop: dropped = true; break;
        case FaultKind::duplicate: duplicated = true; break;
        case FaultKind::insert: extra.push_back(static_cast<char>(f.detail)); break;
        // Burst markers change no byte, but they must still be stepped over.
        default: break;
      }
    }
    // A drop wins over a duplicate or an insert logged for the same byte.
    if (dropped) continue;
    out.push_back(static_cast<char>(b));
    // The copy is made after the flips, so both bytes carry the same damage, and inserted bytes
    // follow the pair.
    if (duplicated) out.push_back(static_cast<char>(b));
    out += extra;
  }
  EXPECT_EQ(k, log.size()) << "every record belongs to a sent byte";
  return out;
}

// Frames of `in` that hold the offset of at least one fault record.
uint64_t frames_touched(const std::string& in, const FaultLog& log) {
  uint64_t n = 0;
  for (const Frame& f : find_frames(in)) {
    for (const FaultRecord& r : log) {
      // A burst's start and end damage nothing by themselves; only the bit errors inside it count.
      if (r.kind == FaultKind::burst_start || r.kind == FaultKind::burst_end) continue;
      if (r.offset >= f.offset && r.offset < f.offset + f.length) {
        ++n;
        // One record is enough: a frame with three faults still counts once.
        break;
      }
    }
  }
  return n;
}

TEST(SimFaults, ACleanDirectionChangesNothing) {
  const std::string in = frame_stream(200);
  const Injected r = inject(in, Faults{});
  EXPECT_EQ(r.out, in);
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(r.counters.frames, 200u);
  EXPECT_EQ(r.counters.damaged_frames, 0u);
}

struct KindCase {
  const char* name;
  Faults faults;
  std::vector<FaultKind> kinds;  // the kinds this setting must produce
};

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  // Each case starts from a clean Faults and sets only its own rates, so a kind that turns up in
  // the log can be traced to that setting.
  auto add = [&](const char* name, std::vector<FaultKind> kinds, auto set) {
    Faults f;
    set(f);
    cases.push_back(KindCase{name, f, std::move(kinds)});
  };
  // This rate is per bit, not per byte: one in 2000 bits is about one error in 250 bytes.
  add("bit_error", {FaultKind::bit_error}, [](Faults& f) { f.bit_error = one_in(2000); });
  add("drop", {FaultKind::drop}, [](Faults& f) { f.drop = one_in(200); });
  add("duplicate", {FaultKind::duplicate}, [](Faults& f) { f.duplicate = one_in(200); });
  add("insert", {FaultKind::insert}, [](Faults& f) { f.insert = one_in(200); });
  // A burst logs its start and end as well as the bit errors it causes, so one setting has to
  // yield three kinds.
  add("burst", {FaultKind::burst_start, FaultKind::burst_end, FaultKind::bit_error}, [](Faults& f) {
    f.burst = Burst{one_in(500), one_in(20), one_in(8)};
  });
  add("lose_frame", {FaultKind::lose_frame}, [](Faults& f) { f.lose_frame = one_in(20); });
  add("flip_stx", {FaultKind::flip_stx}, [](Faults& f) { f.flip_stx = one_in(20); });
  add("flip_code", {FaultKind::flip_code}, [](Faults& f) { f.flip_code = one_in(20); });
  add("truncate", {FaultKind::truncate}, [](Faults& f) { f.truncate_frame = one_in(20); });
  add("everything",
      {FaultKind::bit_error, FaultKind::drop, FaultKind::duplicate, FaultKind::insert, FaultKind::lose_frame,
       FaultKind::flip_stx, FaultKind::flip_code, FaultKind::truncate, FaultKind::burst_start},
      [](Faults& f) {
        f.bit_error = one_in(5000);
        f.drop = f.duplicate = f.insert = one_in(1000);
        f.burst = Burst{one_in(2000), one_in(10), one_in(4)};
        f.lose_frame = f.flip_stx = f.flip_code = f.truncate_frame = one_in(40);
      });
  return cases;
}

TEST(SimFaults, EveryKindIsLoggedSoThatTheWireCanBeReplayed) {
  const std::string in = frame_stream(1000);
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    const Injected r = inject(in, c.faults);
    EXPECT_NE(r.out, in);
    // The main check: the log alone must account for each byte that differs, is missing or was
    // added.
    EXPECT_EQ(replay(in, r.log), r.out);
    for (FaultKind kind : c.kinds) EXPECT_GT(count_faults(r.log, kind), 0u) << fault_name(kind);
    // With a single kind expected, that kind must make up the whole log.
    if (c.kinds.size() == 1) {
      EXPECT_EQ(count_faults(r.log, c.kinds[0]), r.log.size()) << "no other kind";
    }
    // The counter includes burst markers, as the log does.
    EXPECT_EQ(r.counters.faults, r.log.size());
    EXPECT_EQ(r.counters.damaged_frames, frames_touched(in, r.log));
  }
}

// Healed at a time, a line does to the bytes before it what it does unhealed, and nothing
// to the frames that begin after it.
TEST(SimFaults, AHealedLineDamagesNothingThatBeginsAfterTheHeal) {
  const std::string in = frame_stream(1000);
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    // Byte i goes in at i ms, so half the length is both the time of the heal and the offset where
    // it takes effect.
    const uint32_t heal = static_cast<uint32_t>(in.size() / 2);
    const Injected whole = inject(in, c.faults);
    const Injected healed = inject(in, c.faults, 1, heal);
    EXPECT_EQ(replay(in, healed.log), healed.out);
    ASSERT_FALSE(healed.log.empty());
    // (A frame begun before the heal may still be cut after it; frames here are short.)
    EXPECT_LT(healed.log.back().offset, heal + 70u);
    EXPECT_LT(healed.log.size(), whole.log.size());
    // Both runs use seed 1, so the healed log must be a prefix of the whole one, offset by offset.
    for (size_t i = 0; i < healed.log.size(); ++i) EXPECT_EQ(healed.log[i].offset, whole.log[i].offset);
    // From the first frame that starts after the heal, the bytes pass as they are.
    const size_t next = in.find(kStx, heal + 100);
    // The search starts 100 bytes past the heal, beyond any frame that was open then.
    ASSERT_NE(next, std::string::npos);
    // Drops and inserts before the heal shift the output, so the tails are lined up from the end.
    // With 1000 bytes sent and next at 600, the last 400 of each must agree.
    EXPECT_EQ(healed.out.substr(healed.out.size() - (in.size() - next)), in.substr(next));
  }
}

TEST(SimFaults, RatesComeOutAsConfigured) {
  // No byte here is 02h, so these rates are measured without any frame in the stream.
  const std::string in(100000, 'x');
  Faults f;
  f.drop = one_in(100);
  // 100,000 bytes at one in 100 give about 1000 drops. The spread is near 31, so a margin of 150
  // leaves ample room for another seed.
  EXPECT_NEAR(static_cast<double>(count_faults(inject(in, f).log, FaultKind::drop)), 1000, 150);
  Faults g;
  // 3 in 3000 is one in 1000 bits, hence the 800 expected below.
  g.bit_error = ratio(3, 3000);  // 800,000 bits
  EXPECT_NEAR(static_cast<double>(count_faults(inject(in, g).log, FaultKind::bit_error)), 800, 120);
}

TEST(SimFaults, BurstErrorsHappenOnlyInTheBadState) {
  const std::string in(50000, 'x');
  Faults f;
  f.burst = Burst{one_in(1000), one_in(30), one_in(4)};
  const Injected r = inject(in, f);
  // Follows the state through the log, which works only if a burst's start is logged before the
  // first error in it.
  bool bad = false;
  size_t errors = 0;
  for (const FaultRecord& rec : r.log) {
    if (rec.kind == FaultKind::burst_start) bad = true;
    if (rec.kind == FaultKind::burst_end) bad = false;
    if (rec.kind == FaultKind::bit_error) {
      EXPECT_TRUE(bad) << describe(rec);
      ++errors;
    }
  }
  EXPECT_GT(count_faults(r.log, FaultKind::burst_start), 20u);
  EXPECT_GT(errors, count_faults(r.log, FaultKind::burst_start)) << "a burst hits more than one byte";
}

TEST(SimFaults, ScriptedFrameFaultsHitTheChosenFrame) {
  // Ten frames: D A Z N Q S E D A Z.
  const std::string in = frame_stream(10);
  struct Case {
    const char* name;
    // The fields are the kind, the code to match, which match to hit and the XOR mask. Code 0
    // matches any frame, so 0 with 4 means the fourth frame of all, the N.
    FrameFault fault;
    std::string codes;  // code letters of the frames that go onto the wire
  } cases[] = {
      {"lose the second A", {FaultKind::lose_frame, 'A', 2}, "DAZNQSEDZ"},
      {"lose the fourth frame", {FaultKind::lose_frame, 0, 4}, "DAZQSEDAZ"},
      {"flip the first D into E", {FaultKind::flip_code, 'D', 1, 0x01}, "EAZNQSEDAZ"},
      {"flip the third frame's 02h", {FaultKind::flip_stx, 0, 3, 0x80}, "DANQSEDAZ"},
  };
  for (const Case& c : cases) {
    Faults f;
    f.frames = {c.fault};
    const Injected r = inject(in, f);
    // A flipped 02h becomes 82h and opens no frame, so that frame's letter is missing here. D with
    // mask 01h turns into E.
    EXPECT_EQ(frame_codes(r.out), c.codes) << c.name;
    EXPECT_EQ(r.counters.damaged_frames, 1u) << c.name;
    EXPECT_EQ(replay(in, r.log), r.out) << c.name;
  }
}

TEST(SimFaults, TruncationKeepsTheStartAndTheEnd) {
  // The literals are split after \x02 because D is a hex digit and would be read as part of the
  // escape.
  const std::string in = std::string("\x02" "Dabcdef\x1B", 9) + std::string("\x02" "Dxyz\x1B", 6);
  Faults f;
  // The last field is how many bytes to keep after the 02h: three keeps "Dab".
  f.frames = {FrameFault{FaultKind::truncate, 'D', 1, 0, 3}};
  const Injected r = inject(in, f);
  EXPECT_EQ(r.out, std::string("\x02" "Dab\x1B\x02" "Dxyz\x1B", 11));
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0].kind, FaultKind::truncate);
  // Offset 4 is the c, the first byte cut. This one record stands for all four missing letters.
  EXPECT_EQ(r.log[0].offset, 4u);
}

TEST(SimFaults, TheSeedDecidesEveryFault) {
  const std::string in = frame_stream(300);
  Faults f;
  f.bit_error = one_in(3000);
  f.drop = one_in(500);
  f.lose_frame = one_in(30);
  // Two runs with the same seed must agree, and a third with another seed must not.
  const Injected first = inject(in, f, 42), again = inject(in, f, 42), other = inject(in, f, 43);
  EXPECT_EQ(first.out, again.out);
  EXPECT_EQ(first.log.size(), again.log.size());
  EXPECT_NE(first.out, other.out);
}

// The timed events, through the line.

Program steady_sender(uint8_t mask, uint32_t until_ms, std::vector<bool>* cts = nullptr) {
  return [=](Platform& p, const Words&) {
    p.serial.set_flow_mask(mask);
    while (p.clock.ticks_now() < ticks_at_ms(until_ms)) {
      // Topping up to eight pending bytes keeps the output from running dry, so a gap in the trace
      // comes from the line and not from the program. A refused put ends the loop until the next
      // pass.
      while (p.serial.tx_pending() < 8 && p.serial.put('s')) {
      }
      if (cts != nullptr) cts->push_back(p.serial.status().clear_to_send);
      p.clock.idle();
    }
    return 0;
  };
}

Program reader(uint8_t mask, uint32_t until_ms, std::string* got) {
  return [=](Platform& p, const Words&) {
    p.serial.set_flow_mask(mask);
    while (p.clock.ticks_now() < ticks_at_ms(until_ms)) {
      while (auto b = p.serial.get()) got->push_back(static_cast<char>(*b));
      p.clock.idle();
    }
    return 0;
  };
}

size_t sent_between(const LineTrace& t, uint32_t from, uint32_t until) {
  size_t n = 0;
  // The window includes its start and excludes its end, so adjoining windows never count a byte
  // twice.
  for (const TraceByte& b : t.sent) n += (b.ms >= from && b.ms < until) ? 1 : 0;
  return n;
}

TEST(SimFaults, AStuckXoffStopsASenderThatObeysIt) {
  for (const uint8_t b_mask : {uint8_t{0xF9}, uint8_t{0x00}}) {
    Scenario s;
    s.line.bps = 9600;
    // The fault is set on the direction towards B, but what it stops is B's own sending.
    s.line.a_to_b.inject_xoff_at_ms = 500;  // arrives at B as if A had sent it
    std::string a_got;
    Result r = run(s, reader(0, 2000, &a_got), steady_sender(b_mask, 2000));
    EXPECT_EQ(count_faults(r.faults, FaultKind::xoff_injected), 1u);
    if (b_mask != 0) {
      EXPECT_EQ(sent_between(r.b_to_a.trace, 500, 2000), 0u) << "B never sends again";
      EXPECT_EQ(r.a_to_b.counters.flow, 1u);
      // Eight is the level the sender tops up to; with nothing leaving, its buffer stays right
      // there.
      EXPECT_EQ(r.b_to_a.trace.unsent, std::string(8, 's')) << "what B put stays in its output";
    } else {
      // 960 bytes a second for 1.5 seconds would be 1440.
      EXPECT_GT(sent_between(r.b_to_a.trace, 500, 2000), 1000u);
      EXPECT_EQ(r.a_to_b.trace.kept_bytes(), "\x13") << "a driver that does not obey XOFF passes it on";
    }
  }
}

TEST(SimFaults, AStallHoldsTheSenderForItsWindow) {
  Scenario s;
  s.line.bps = 9600;
  s.line.a_to_b.stall = between_ms(100, 600);
  std::string got;
  Result r = run(s, steady_sender(0, 1000), reader(0, 1000, &got));
  EXPECT_EQ(sent_between(r.a_to_b.trace, 100, 600), 0u);
  // The 400 ms after the stall have room for about 384 bytes.
  EXPECT_GT(sent_between(r.a_to_b.trace, 600, 1000), 300u);
  EXPECT_EQ(count_faults(r.faults, FaultKind::stall_start), 1u);
  EXPECT_EQ(count_faults(r.faults, FaultKind::stall_end), 1u);
}

TEST(SimFaults, AHealReleasesAHeldSenderAndStopsTheCarrierDrop) {
  Scenario s;
  s.line.bps = 9600;
  s.line.a_to_b.stall = between_ms(100, 900);
  s.line.carrier_drop_at_ms = 800;
  // The heal falls inside the stall and before the carrier drop, so it must cut the first short
  // and prevent the second.
  s.line.faults_end_at_ms = 400;
  std::string got;
  Result r = run(s, steady_sender(0, 1000), reader(0, 1000, &got));
  EXPECT_EQ(sent_between(r.a_to_b.trace, 100, 400), 0u);
  // 600 ms from the heal allow about 576 bytes. Had the stall lasted to 900 ms, fewer than 100
  // could have gone out.
  EXPECT_GT(sent_between(r.a_to_b.trace, 400, 1000), 500u);
  // A stall cut short by the heal still gets its end logged, once.
  EXPECT_EQ(count_faults(r.faults, FaultKind::stall_end), 1u);
  EXPECT_EQ(count_faults(r.faults, FaultKind::carrier_drop), 0u);
}

TEST(SimFaults, CtsHeldLowIsSeenAndHoldsOnlyASenderThatObeysIt) {
  for (const uint8_t a_mask : {uint8_t{0xF2}, uint8_t{0x00}}) {
    Scenario s;
    s.line.bps = 9600;
    // CTS is set low for A, the sender in this direction; B's side is not touched.
    s.line.a_to_b.cts_low = between_ms(100, 600);
    std::vector<bool> cts;
    std::string got;
    Result r = run(s, steady_sender(a_mask, 1000, &cts), reader(0, 1000, &got));
    ASSERT_GT(cts.size(), 600u);
    EXPECT_TRUE(cts[50]);
    EXPECT_FALSE(cts[300]);
    EXPECT_TRUE(cts[800]);
    const size_t during = sent_between(r.a_to_b.trace, 100, 600);
    if (a_mask != 0) {
      EXPECT_EQ(during, 0u);
    } else {
      // About 480 bytes fit into the 500 ms, so a sender that ignores CTS runs at nearly full
      // speed.
      EXPECT_GT(during, 400u);
    }
  }
}

}  // namespace
}  // namespace tandro::sim
