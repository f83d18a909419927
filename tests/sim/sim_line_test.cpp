// The simulated line: pacing, latency, buffers, flow control and the modem lines, seen
// through small fake programs at both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "sim/virtual_clock.h"

namespace tandro::sim {
namespace {

using Words = std::vector<std::string>;

// Times are compared in clock ticks, and a time already past returns at once, so these waits can
// follow one another with absolute times.
void idle_until_ms(Platform& p, uint32_t ms) {
  while (p.clock.ticks_now() < ticks_at_ms(ms)) p.clock.idle();
}

// Puts all of data, idling whenever the driver's buffer is full.
void send_all(Platform& p, const std::string& data) {
  // A refused byte is offered again until it is taken, so none is lost or reordered. There is no
  // deadline: while the driver keeps refusing, this does not return.
  for (char c : data) {
    while (!p.serial.put(static_cast<uint8_t>(c))) p.clock.idle();
  }
}

// Reads until `count` bytes came in or `until_ms` passed.
std::string receive(Platform& p, size_t count, uint32_t until_ms) {
  std::string got;
  // The count is checked only between passes, and each pass empties the input, so the result can
  // be longer than count. At the deadline it can be shorter.
  while (got.size() < count && p.clock.ticks_now() < ticks_at_ms(until_ms)) {
    while (auto b = p.serial.get()) got.push_back(static_cast<char>(*b));
    p.clock.idle();
  }
  return got;
}

// After its last put the program stays until stay_until_ms, which gives the driver time to send
// what is still buffered.
Program sender(std::string data, uint32_t stay_until_ms, uint8_t mask = 0) {
  return [=](Platform& p, const Words&) {
    p.serial.set_flow_mask(mask);
    send_all(p, data);
    idle_until_ms(p, stay_until_ms);
    return 0;
  };
}

// Never reads, so all that arrives piles up in its driver's input buffer.
Program idler(uint32_t until_ms, uint8_t mask = 0) {
  return [=](Platform& p, const Words&) {
    p.serial.set_flow_mask(mask);
    idle_until_ms(p, until_ms);
    return 0;
  };
}

// Includes bytes that arrive exactly at ms, which the 999 and 1000 ms cases below depend on.
size_t arrived_by(const LineTrace& t, uint32_t ms) {
  return static_cast<size_t>(std::count_if(t.arrived.begin(), t.arrived.end(),
                                           [ms](const TraceByte& b) { return b.ms <= ms; }));
}

TEST(SimLine, PacesBytesAtTenBitsEach) {
  struct Case {
    int32_t bps;
    // Ten bits a byte makes 9600 bps 960 bytes a second. At 999 ms that is 959.04, so 959 whole
    // bytes have come, and the next one lands at 1000 ms.
    uint32_t at_ms;
    size_t arrived;
  } cases[] = {{300, 1000, 30}, {9600, 999, 959}, {9600, 1000, 960}, {9600, 10000, 9600},
               {38400, 250, 960}, {115200, 1000, 11520}};
  for (const Case& c : cases) {
    Scenario s;
    s.line.bps = c.bps;
    // The other end never reads, so its buffer must hold all 16000 bytes for nothing to overrun.
    s.line.b.rx_buffer = 1 << 20;
    // 16000 bytes are more than the largest count expected, 11520, so the speed sets the limit and
    // not the data.
    Result r = run(s, sender(std::string(16000, 'x'), c.at_ms + 100), idler(c.at_ms + 100));
    EXPECT_EQ(arrived_by(r.a_to_b.trace, c.at_ms), c.arrived) << c.bps << " bps at " << c.at_ms << " ms";
  }
}

TEST(SimLine, LatencyDelaysEveryByteOneWay) {
  Scenario s;
  s.line.bps = 9600;
  s.line.latency_ms = 50;
  Result r = run(s, sender("ping", 500), idler(500));
  ASSERT_EQ(r.a_to_b.trace.arrived.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Latency shifts each byte by the same 50 ms and does not change the spacing between them.
    EXPECT_EQ(r.a_to_b.trace.arrived[i].ms, r.a_to_b.trace.sent[i].ms + 50);
  }
  EXPECT_EQ(r.a_to_b.trace.kept_bytes(), "ping");
}

TEST(SimLine, SpeedIsPerEndAndSettable) {
  Scenario s;
  s.line.bps = 38400;
  Result r = run(
      s,
      [](Platform& p, const Words&) {
        EXPECT_EQ(p.serial.speed_bps(), 38400);
        // A speed of zero is refused.
        EXPECT_FALSE(p.serial.set_speed(0));
        EXPECT_TRUE(p.serial.set_speed(300));
        EXPECT_EQ(p.serial.speed_bps(), 300);
        send_all(p, std::string(100, 'a'));
        idle_until_ms(p, 1100);
        return 0;
      },
      idler(1100));
  // Only A went down to 300 bps, so the sender's speed sets the pace. At 38400 all 100 bytes would
  // have been through in about 26 ms.
  EXPECT_EQ(arrived_by(r.a_to_b.trace, 1000), 30u);
}

// The receiver reads nothing for three seconds while 8000 bytes come at 38400 bps, then
// reads everything; its input buffer holds 4096.
struct FlowCase {
  const char* name;
  // Flow mask of A, which sends the data; it decides whether A's driver obeys CTS or XOFF.
  uint8_t sender_mask;
  // Flow mask of B, which is slow to read; it decides how B's driver asks for a pause.
  uint8_t receiver_mask;
  bool overruns;
};

class SimLineFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(SimLineFlow, OverrunsUnlessTheSenderIsHeld) {
  const FlowCase& c = GetParam();
  // The repeating alphabet lets the comparison with got reveal a lost or swapped byte, which a run
  // of one letter would hide.
  const std::string data = [] {
    std::string d;
    for (int i = 0; i < 8000; ++i) d.push_back(static_cast<char>('a' + i % 26));
    return d;
  }();
  Scenario s;
  s.line.bps = 38400;
  std::string got;
  Result r = run(s, sender(data, 9000, c.sender_mask), [&](Platform& p, const Words&) {
    p.serial.set_flow_mask(c.receiver_mask);
    // 8000 bytes at 3840 a second take about 2.1 seconds, so an unheld sender has finished before
    // the first read.
    idle_until_ms(p, 3000);
    got = receive(p, data.size(), 9000);
    return 0;
  });
  const DirectionCounters& ab = r.a_to_b.counters;
  if (c.overruns) {
    // The buffer keeps 4096 bytes and the other 3904 have nowhere to go.
    EXPECT_EQ(ab.overrun, 8000u - 4096u);
    EXPECT_EQ(got.size(), 4096u);
  } else {
    EXPECT_EQ(ab.overrun, 0u);
    EXPECT_EQ(got, data);
  }
  const bool sends_xon_xoff = (c.receiver_mask & kFlowMaskXonRxBit) != 0;
  // Holds both ways: a receiver with the bit must send XOFF and XON, and one without it must send
  // neither.
  EXPECT_EQ(ab.xoff_sent > 0, sends_xon_xoff);
  EXPECT_EQ(ab.xon_sent > 0, sends_xon_xoff);
  if (sends_xon_xoff) {
    // The sender's driver either obeys the XOFF/XON and takes them out of the stream, or
    // hands them to its program like any other byte.
    const bool obeys = (c.sender_mask & kFlowMaskXonTxBit) != 0;
    // The pause bytes travel from B to A, so they are counted on the opposite direction from the
    // data.
    EXPECT_EQ(r.b_to_a.counters.flow, obeys ? ab.xoff_sent + ab.xon_sent : 0u);
    // B's program writes nothing itself, so a 13h kept at A can only come from B's driver.
    EXPECT_EQ(r.b_to_a.trace.kept_bytes().find('\x13') != std::string::npos, !obeys);
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Masks, SimLineFlow,
    testing::Values(FlowCase{"none", 0x00, 0x00, true}, FlowCase{"cts_rts", 0xF2, 0xF2, false},
                    FlowCase{"xon_xoff", 0xF9, 0xF9, false}, FlowCase{"both", 0xFB, 0xFB, false},
                    FlowCase{"receiver_lowers_rts_sender_ignores_cts", 0x00, 0xF2, true},
                    FlowCase{"receiver_sends_xoff_sender_ignores_it", 0x00, 0xF9, true}),
    [](const testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

TEST(SimLine, ProgramRtsHoldsASenderThatObeysCts) {
  Scenario s;
  s.line.bps = 9600;
  // Starts as true so that the check below fails if A never takes its sample.
  bool cts_while_held = true;
  Result r = run(
      s,
      [&](Platform& p, const Words&) {
        p.serial.set_flow_mask(0xF2);
        send_all(p, std::string(100, 'z'));
        idle_until_ms(p, 900);
        // Sampled at 900 ms, while B still holds its RTS low; B raises it at 1000 ms.
        cts_while_held = p.serial.status().clear_to_send;
        idle_until_ms(p, 2500);
        return 0;
      },
      [](Platform& p, const Words&) {
        // One end's RTS is what the other end sees as CTS.
        p.serial.set_rts(false);
        idle_until_ms(p, 1000);
        p.serial.set_rts(true);
        idle_until_ms(p, 2500);
        return 0;
      });
  EXPECT_FALSE(cts_while_held);
  EXPECT_EQ(arrived_by(r.a_to_b.trace, 950), 0u);
  // Held bytes are delayed, not dropped: 100 bytes need about 104 ms once released, long before
  // 2500 ms.
  EXPECT_EQ(r.a_to_b.trace.kept_bytes(), std::string(100, 'z'));
}

TEST(SimLine, FullTransmitBufferRefusesAndPurgesEmpty) {
  Scenario s;
  s.line.a.tx_buffer = 10;
  // At 300 bps a byte takes 33 ms, so none leaves the buffer while the loop fills it.
  s.line.bps = 300;
  Result r = run(
      s,
      [](Platform& p, const Words&) {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(p.serial.put('x'));
        EXPECT_FALSE(p.serial.put('y'));
        EXPECT_EQ(p.serial.tx_pending(), 10u);
        p.serial.purge_output();
        EXPECT_EQ(p.serial.tx_pending(), 0u);
        idle_until_ms(p, 200);
        return 0;
      },
      [](Platform& p, const Words&) {
        idle_until_ms(p, 200);
        EXPECT_EQ(p.serial.rx_available(), 0u);
        return 0;
      });
  EXPECT_EQ(r.a_to_b.counters.put, 10u);
  // A refused put has its own counter and is not part of the ten above.
  EXPECT_EQ(r.a_to_b.counters.put_refused, 1u);
  EXPECT_EQ(r.a_to_b.counters.purged_tx, 10u);
  // The purge comes before the first byte has gone out, so B receives nothing.
  EXPECT_EQ(r.a_to_b.counters.on_wire, 0u);
}

TEST(SimLine, PurgeInputDiscardsWhatWasReceived) {
  Scenario s;
  Result r = run(s, sender("abc", 300), [](Platform& p, const Words&) {
    idle_until_ms(p, 200);
    EXPECT_EQ(p.serial.rx_available(), 3u);
    p.serial.purge_input();
    EXPECT_EQ(p.serial.rx_available(), 0u);
    // With an empty input get() returns no value and does not wait for one.
    EXPECT_FALSE(p.serial.get().has_value());
    return 0;
  });
  // The purge is B's, but it is counted on the direction the bytes came from.
  EXPECT_EQ(r.a_to_b.counters.purged_rx, 3u);
}

TEST(SimLine, MissingDriverFailsToOpen) {
  Scenario s;
  s.line.b.driver_present = false;
  std::string reason;
  Result r = run(
      s, [](Platform& p, const Words&) { return p.serial.open("COM1", nullptr) ? 0 : 1; },
      [&](Platform& p, const Words&) { return p.serial.open("COM2", &reason) ? 0 : 1; });
  // A passes no reason string and its open succeeds; B's fails, and the reason it fills in names
  // the device.
  EXPECT_EQ(r.a.code, 0);
  EXPECT_EQ(r.a.device, "COM1");
  EXPECT_EQ(r.b.code, 1);
  EXPECT_NE(reason.find("COM2"), std::string::npos);
}

// Records when the carrier was first seen missing.
Program carrier_watcher(uint32_t until_ms, uint32_t* lost_at, std::string* got = nullptr) {
  // The pointers are copied into the program, so lost_at and got must outlive the run. Without
  // got, the input is left unread.
  return [=](Platform& p, const Words&) {
    *lost_at = kNever;
    while (p.clock.ticks_now() < ticks_at_ms(until_ms)) {
      while (got != nullptr && p.serial.rx_available() > 0) got->push_back(static_cast<char>(*p.serial.get()));
      // Only the first loss is kept, in ticks. The input is drained before this check, so bytes
      // that came in ahead of the drop are not missed.
      if (*lost_at == kNever && !p.serial.status().carrier) *lost_at = p.clock.ticks_now();
      p.clock.idle();
    }
    return 0;
  };
}

TEST(SimLine, CarrierDropAtATimeIsSeenByBothEnds) {
  Scenario s;
  s.line.carrier_drop_at_ms = 1000;
  uint32_t a_lost = 0, b_lost = 0;
  Result r = run(s, carrier_watcher(2000, &a_lost), carrier_watcher(2000, &b_lost));
  EXPECT_EQ(a_lost, ticks_at_ms(1000));
  EXPECT_EQ(b_lost, ticks_at_ms(1000));
  // Both ends see the drop, but it is one event and is logged once.
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults[0].kind, FaultKind::carrier_drop);
  EXPECT_EQ(r.faults[0].ms, 1000u);
}

TEST(SimLine, CarrierDropAfterNBytesLetsExactlyThoseThrough) {
  Scenario s;
  s.line.a_to_b.carrier_drop_after_bytes = 100;
  uint32_t a_lost = 0, b_lost = 0;
  std::string got;
  Result r = run(
      s,
      [&](Platform& p, const Words& w) {
        send_all(p, std::string(300, 'q'));
        // Runs the watcher as the second half of this program, so A starts looking at the carrier
        // only after its last put.
        return carrier_watcher(2000, &a_lost)(p, w);
      },
      carrier_watcher(2000, &b_lost, &got));
  EXPECT_EQ(got, std::string(100, 'q'));
  EXPECT_NE(a_lost, kNever);
  EXPECT_NE(b_lost, kNever);
  // The rest drained into nothing.
  EXPECT_EQ(r.a_to_b.counters.into_void, 200u);
}

TEST(SimLine, AnEndThatHangsUpOnExitDeliversFirst) {
  Scenario s;
  // At 2400 bps seven bytes take about 29 ms, plus 20 ms of latency. The program returns straight
  // after its puts, so the hang-up has to wait for them.
  s.line.bps = 2400;
  s.line.latency_ms = 20;
  s.a.hang_up_on_exit = true;
  uint32_t b_lost = 0;
  std::string got;
  Result r = run(
      s,
      [](Platform& p, const Words&) {
        send_all(p, "goodbye");
        return 0;
      },
      carrier_watcher(2000, &b_lost, &got));
  EXPECT_EQ(got, "goodbye");
  ASSERT_NE(b_lost, kNever);
  // B may lose the carrier no sooner than the last byte's arrival.
  EXPECT_GE(b_lost, ticks_at_ms(r.a_to_b.trace.arrived.back().ms));
  EXPECT_EQ(count_faults(r.faults, FaultKind::hang_up), 1u);
}

TEST(SimLine, AnEndThatHangsUpMidRunSilencesItself) {
  Scenario s;
  s.line.b.hang_up_at_ms = 500;
  // A's loop does not set a_lost itself before looking, so it has to start as kNever.
  uint32_t a_lost = kNever, b_lost = 0;
  Result r = run(
      s,
      [&](Platform& p, const Words&) {
        bool sent = false;
        while (p.clock.ticks_now() < ticks_at_ms(2000)) {
          if (a_lost == kNever && !p.serial.status().carrier) a_lost = p.clock.ticks_now();
          // Puts a single byte after B has gone; sent turns true only once the driver takes it.
          if (!sent && p.clock.ticks_now() >= ticks_at_ms(1000)) sent = p.serial.put('?');
          p.clock.idle();
        }
        return 0;
      },
      [&](Platform& p, const Words& w) {
        // B writes at 800 ms, after its own hang-up at 500 ms, so all 13 bytes must drain without
        // reaching the wire.
        idle_until_ms(p, 800);
        send_all(p, "into the void");
        return carrier_watcher(2000, &b_lost)(p, w);
      });
  EXPECT_EQ(a_lost, ticks_at_ms(500)) << "A sees the carrier drop as soon as B is gone";
  EXPECT_EQ(b_lost, kNever) << "B's own line stays up";
  EXPECT_EQ(r.b_to_a.counters.on_wire, 0u);
  EXPECT_EQ(r.b_to_a.counters.into_void, 13u);
  // A's one '?' goes out to an end that is no longer there and is counted as lost.
  EXPECT_EQ(r.a_to_b.counters.lost, 1u);
}

}  // namespace
}  // namespace tandro::sim
