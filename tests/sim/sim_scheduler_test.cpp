// The baton, virtual time and the runner's ways of ending a run, driven by small fake
// programs in place of Sessions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "sim/scheduler.h"
#include "sim/virtual_clock.h"

namespace tandro::sim {
namespace {

using Words = std::vector<std::string>;

// Waits in whole ticks, so it can return a little early: ticks_at_ms(1000) is 1018, a tick that
// begins at 990 ms. The 0 it returns lets a fake program use the call as its exit code.
int idle_until_ms(Platform& p, uint32_t ms) {
  while (p.clock.ticks_now() < ticks_at_ms(ms)) p.clock.idle();
  return 0;
}

TEST(SimClock, TicksFollowVirtualMilliseconds) {
  // Ticks are 1000 plus ms * 182 / 10000 rounded down: 54 * 182 = 9828 still gives 1000, while 55
  // * 182 = 10010 gives 1001.
  struct Case {
    uint64_t ms;
    uint32_t ticks;
  } cases[] = {{0, 1000}, {54, 1000}, {55, 1001}, {549, 1009}, {10000, 1182}, {3'600'000, 1000 + 65520},
               // Past 2^32 / 182 ms the product needs 64 bits.
               {30'000'000, 1000 + 546000}};
  for (const Case& c : cases) EXPECT_EQ(ticks_at_ms(c.ms), c.ticks) << c.ms;
}

TEST(SimScheduler, TimeMovesOneQuantumWhenBothEndsHaveYielded) {
  for (uint32_t quantum : {1u, 5u}) {
    Scheduler scheduler(quantum);
    std::vector<std::pair<char, uint32_t>> seen;
    // Both ends append to one vector without a lock, which holds only because the end with the
    // baton is the only one running.
    auto body = [&](End e) {
      for (int i = 0; i < 3; ++i) {
        seen.emplace_back(end_name(e), scheduler.now_ms());
        scheduler.yield(e);
      }
    };
    scheduler.run([&] { body(End::a); }, [&] { body(End::b); });
    const std::vector<std::pair<char, uint32_t>> expected = {{'A', 0}, {'B', 0}, {'A', quantum}, {'B', quantum},
                                                             {'A', 2 * quantum}, {'B', 2 * quantum}};
    EXPECT_EQ(seen, expected) << "quantum " << quantum;
    // The last round's yields count as well: with a quantum of 5 the ends see 0, 5 and 10, and the
    // clock stops at 15.
    EXPECT_EQ(scheduler.now_ms(), 3 * quantum);
  }
}

TEST(SimScheduler, AnEndLeftAloneKeepsTimeMoving) {
  Scheduler scheduler;
  uint32_t b_last = 0;
  scheduler.run([&] { scheduler.yield(End::a); },
                [&] {
                  // A yields once and ends, so nearly all of these yields have no partner. If time
                  // still waited for both ends, b_last would stay far below 100.
                  for (int i = 0; i < 100; ++i) scheduler.yield(End::b);
                  b_last = scheduler.now_ms();
                });
  EXPECT_EQ(b_last, 100u);
}

TEST(SimScheduler, WaitsOnTheClockAloneCannotSpin) {
  // Neither loop idles: every second clock read hands the baton over, so time passes.
  Scenario s;
  auto busy_wait = [](uint32_t ms) {
    return [ms](Platform& p, const Words&) {
      // ticks_at_ms includes the starting tick, so kFirstTick is taken off to leave a duration.
      // 2000 ms becomes 36 ticks (36.4 rounded down), over by about 1979 ms, hence the tolerance
      // of 60 ms below.
      const uint32_t deadline = p.clock.ticks_now() + ticks_at_ms(ms) - kFirstTick;
      while (p.clock.ticks_now() < deadline) {
      }
      return 7;
    };
  };
  Result r = run(s, busy_wait(2000), busy_wait(5000));
  EXPECT_EQ(r.a.code, 7);
  EXPECT_EQ(r.b.code, 7);
  EXPECT_NEAR(r.a.end_ms, 2000, 60);
  EXPECT_NEAR(r.b.end_ms, 5000, 60);
  EXPECT_FALSE(r.limit_reached);
}

TEST(SimScheduler, PollingOnlyTheDriverCannotSpin) {
  // B waits for a byte with nothing but get(); A sends it after a second of virtual time.
  Scenario s;
  Result r = run(
      s,
      [](Platform& p, const Words&) {
        idle_until_ms(p, 1000);
        p.serial.put('!');
        return 0;
      },
      [](Platform& p, const Words&) {
        std::optional<uint8_t> got;
        while (!(got = p.serial.get())) {
        }
        return static_cast<int>(*got);
      });
  EXPECT_EQ(r.b.code, '!');
  // A's wait ends on tick 1018, which begins just after 989 ms, so B cannot have its byte sooner.
  EXPECT_GE(r.b.end_ms, 989u);
}

TEST(SimRunner, AnExceptionEndsOnlyItsOwnEnd) {
  Scenario s;
  Result r = run(
      s, [](Platform&, const Words&) -> int { throw std::runtime_error("disk on fire"); },
      [](Platform& p, const Words&) { return idle_until_ms(p, 500) + 3; });
  EXPECT_FALSE(r.a.finished);
  EXPECT_EQ(r.a.error, "disk on fire");
  EXPECT_TRUE(r.b.finished);
  EXPECT_EQ(r.b.code, 3);
}

// An end that watches the carrier and the keyboard, as every waiting loop of the program does.
int wait_for_the_operator(Platform& p, const Words&) {
  int control_x = 0;
  for (;;) {
    // The carrier is looked at before the keys: on a pass that finds it down, waiting keys stay
    // unread and the code is 10, not 1.
    if (!p.serial.status().carrier) return 10;
    while (p.keyboard.key_waiting()) {
      if (key_char(p.keyboard.read_key()) == 0x18 && ++control_x == 4) return 1;
    }
    p.clock.idle();
  }
}

TEST(SimRunner, TheLimitDropsTheCarrierAndTypesControlX) {
  Scenario s;
  s.limit_ms = 3000;
  Result r = run(s, wait_for_the_operator,
                 [](Platform& p, const Words&) {
                   // Ignores the carrier; only the keys stop it.
                   int control_x = 0;
                   for (;;) {
                     while (p.keyboard.present() && p.keyboard.key_waiting()) {
                       if (p.keyboard.read_key() == kControlXKey && ++control_x == 4) return 1;
                     }
                     p.clock.idle();
                   }
                 });
  EXPECT_TRUE(r.limit_reached);
  EXPECT_EQ(r.a.code, 10);
  EXPECT_EQ(r.b.code, 1);
  EXPECT_EQ(r.b.keys_read, 4u);
  EXPECT_EQ(count_faults(r.faults, FaultKind::carrier_drop), 1u);
  EXPECT_LE(r.end_ms, 3010u);
}

TEST(SimRunner, AnEndThatIgnoresEverythingIsHaltedAfterTheGraceTime) {
  Scenario s;
  s.limit_ms = 1000;
  s.grace_ms = 2000;
  int unwound = 0;
  struct Guard {
    int& count;
    ~Guard() { ++count; }
  };
  auto deaf = [&](Platform& p, const Words&) {
    Guard guard{unwound};
    for (;;) p.clock.idle();
    // Never reached; it makes the lambda return int, as a program must.
    return 0;
  };
  Result r = run(s, deaf, deaf);
  EXPECT_TRUE(r.limit_reached);
  EXPECT_TRUE(r.a.halted);
  EXPECT_TRUE(r.b.halted);
  EXPECT_EQ(unwound, 2) << "both ends unwind their stacks";
  // The limit of 1000 ms plus the grace time of 2000 ms, to the millisecond.
  EXPECT_EQ(r.end_ms, 3000u);
}

TEST(SimRunnerDeathTest, AnEndThatTouchesTheOtherEndsPlatformIsStopped) {
  // The statement under test starts threads, so the child process runs the test binary afresh
  // instead of carrying on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Scenario s;
        SerialDriver* a_port = nullptr;
        run(
            s,
            [&](Platform& p, const Words&) {
              a_port = &p.serial;
              return idle_until_ms(p, 100);
            },
            [&](Platform& p, const Words&) {
              // Hands the baton over once first, so that A has stored a_port before it is used
              // here.
              p.clock.idle();
              a_port->put('x');  // A's driver, called on B's thread
              return 0;
            });
      },
      "without holding the baton");
}

}  // namespace
}  // namespace tandro::sim
