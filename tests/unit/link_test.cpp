// The link watch, flow control, the tick arithmetic and the port's speed table.
#include <gtest/gtest.h>

#include <vector>

#include "scripted_link.h"
#include "link/com_port.h"
#include "link/tick_clock.h"

namespace tandro {
namespace {

constexpr uint16_t kCtrlX = 0x2D18;
constexpr uint16_t kKeyA = 0x1E61;

TEST(LinkWatch, FourControlXKeysAbort) {
  LinkFixture f;
  f.press({kCtrlX, kCtrlX, kKeyA, kCtrlX, kCtrlX});
  EXPECT_EQ(f.s.exit_code.value(), 0);
  f.press({kCtrlX, kCtrlX});
  EXPECT_EQ(f.s.exit_code.value(), 1);
  EXPECT_NE(f.text().find("Control-X abort!\r\n"), std::string::npos);
  const std::vector<uint8_t> expect = {0x1B, 0x1B, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};
  EXPECT_EQ(f.serial.sent, expect);
  EXPECT_EQ(f.serial.output_purges, 1);
}

// Control-C at the keyboard (a terminal in raw mode hands it over as a key) is the same
// abort as four Control-X, at once; it no longer reaches the chat.
TEST(LinkWatch, ControlCKeyAborts) {
  LinkFixture f;
  f.press({kKeyA, 0x2E03});
  EXPECT_EQ(f.s.exit_code.value(), 1);
  EXPECT_NE(f.text().find("Control-X abort!\r\n"), std::string::npos);
  const std::vector<uint8_t> expect = {0x1B, 0x1B, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};
  EXPECT_EQ(f.serial.sent, expect);
}

TEST(LinkWatch, RemoteControlXRun) {
  LinkFixture f;
  for (uint8_t b : {0x18, 0x18, 0x18, 0x41, 0x18}) f.serial.rx.push_back(b);
  while (!f.serial.rx.empty()) f.s.watch.read_byte();
  EXPECT_EQ(f.s.exit_code.value(), 0);
  for (int i = 0; i < 3; ++i) f.serial.rx.push_back(0x18);
  while (!f.serial.rx.empty()) f.s.watch.read_byte();
  EXPECT_EQ(f.s.exit_code.value(), 2);
}

TEST(LinkWatch, ControlDCyclesTheDebugLevel) {
  LinkFixture f;
  std::vector<int> levels;
  for (int i = 0; i < 4; ++i) {
    f.press({0x2004});
    levels.push_back(f.s.options.debug_level);
  }
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 0}));
}

TEST(LinkWatch, CarrierLoss) {
  struct Case {
    const char* what;
    bool check;
    ModemStatus st;
    bool lost;
  } cases[] = {
      {"DCD drop", true, {false, true, false}, true},
      {"DCD drop with -C", false, {false, true, false}, false},
      {"hang-up with -C", false, {false, true, true}, true},
      {"carrier present", true, {true, true, false}, false},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.s.options.carrier_check = c.check;
    f.serial.modem = c.st;
    EXPECT_EQ(f.s.watch.carrier_lost(), c.lost) << c.what;
    EXPECT_EQ(f.s.watch.carrier_lost(), c.lost) << c.what;
    const size_t first = f.text().find("Carrier Lost!");
    EXPECT_EQ(first != std::string::npos, c.lost) << c.what;
    if (c.lost) {
      EXPECT_EQ(f.text().find("Carrier Lost!", first + 1), std::string::npos) << "printed once";
      EXPECT_EQ(f.s.exit_code.value(), 10);
    }
  }
}

TEST(FlowControl, Masks) {
  struct Case {
    const char* what;
    bool cts, xon;
    std::vector<uint8_t> masks;  // before the remote's reply, then after it
  } cases[] = {
      {"defaults", true, true, {0xF2, 0xFB}},
      {"-HC", false, true, {0x00, 0xF9}},
      {"-HX", true, false, {0xF2}},
      {"-HC -HX", false, false, {0x00}},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.s.options.cts_handshake = c.cts;
    f.s.options.xon_xoff = c.xon;
    f.s.flow.set_flow_control();
    f.s.handshake.remote.flags1 |= kReadyIsReply;
    f.s.flow.set_flow_control();
    f.s.flow.set_flow_control();
    EXPECT_EQ(f.serial.masks, c.masks) << c.what;
  }
}

TEST(FlowControl, SlowHandshakeBrackets) {
  LinkFixture f;
  f.s.flow.disk_depth = 0;
  f.s.options.slow_handshake = 1;
  const uint32_t start = f.fakes.clock.ticks;
  f.s.flow.begin_disk_io(1);
  f.s.flow.begin_disk_io(3);  // nested: neither lowers RTS nor waits
  f.s.flow.end_disk_io(4);
  f.s.flow.end_disk_io(2);
  EXPECT_EQ(f.serial.rts, (std::vector<bool>{false, true}));
  EXPECT_GE(f.fakes.clock.ticks - start, 2u);

  LinkFixture g;  // -HS -HR: RTS is never touched; start-up depth 1: nothing at all
  g.s.options.slow_handshake = 1;
  g.s.options.rts_handshake = 0;
  g.s.flow.disk_depth = 0;
  g.s.flow.begin_disk_io(1);
  g.s.flow.end_disk_io(2);
  EXPECT_TRUE(g.serial.rts.empty());
}

TEST(TickClock, Throughput) {
  EXPECT_EQ(cps_from(18, 1000), 9999);
  EXPECT_EQ(cps_from(19, 1000), 957);
  EXPECT_EQ(cps_from(-5, 1000), 9999);
  // In full, past 16 bits: 64 MiB in 6 s is about 11 million cps, not its low 16 bits.
  EXPECT_EQ(cps_from(1820, 11000000), 110000u);
  EXPECT_EQ(cps_from(1820, 11000001), (11000001u / 10) * 182 / 1820);
  EXPECT_EQ(cps_from(109, 64 << 20), (64u << 20) / 10 * 182 / 109);
  EXPECT_EQ(cps_from(100, -5), 0u);
  // The log's figure: the last one shown after a second; before it the true rate, not 9999.
  EXPECT_EQ(log_cps_from(19, 1000, 957), 957u);
  EXPECT_EQ(log_cps_from(9, 1000, 9999), 1000u * 182 / 90);
  EXPECT_EQ(log_cps_from(0, 1000, 9999), 18200u);
  // A small file whose last figure came before its first second, closed after it: its true
  // rate over the whole time, not the 9999 it showed.
  EXPECT_EQ(log_cps_from(30, 3072, 9999), 3072u * 182 / 300);
  EXPECT_EQ(seconds_from_ticks(182), 10);
  EXPECT_EQ(seconds_from_ticks(181), 9);
}

TEST(TickClock, TicksSince) {
  LinkFixture f;
  const uint32_t now = f.s.clock.ticks_now();
  EXPECT_EQ(f.s.clock.ticks_since(now), 0);
  EXPECT_EQ(f.s.clock.ticks_since(now + 10), kTicksPerDay - 10);
}

TEST(ComPort, SpeedTable) {
  EXPECT_EQ(line_parameter_byte(19200), 0x03);
  EXPECT_EQ(line_parameter_byte(38400), 0x23);
  EXPECT_EQ(line_parameter_byte(300), 0x43);
  EXPECT_EQ(line_parameter_byte(57600), 0);
  // Any speed the device takes is set; one it refuses is named with the system's reason,
  // and the port keeps its speed.
  LinkFixture f;
  f.s.port.set_port_speed(115200);
  EXPECT_EQ(f.fakes.serial.speed, 115200);
  f.fakes.serial.speed_ok = false;
  f.s.port.set_port_speed(5000000);
  EXPECT_EQ(f.fakes.serial.speed, 115200);
  EXPECT_EQ(f.fakes.environment.errors, "tandro: Invalid COM speed: 5000000 (Invalid argument)\n");
}

TEST(ComPort, DeviceNames) {
  LinkFixture f;
  f.s.options.port_number = 2;
  EXPECT_EQ(f.s.port.device_name(), "/dev/ttyS1");
  f.fakes.environment.variables["TANDRO_COM2"] = "/dev/ttyUSB0";
  EXPECT_EQ(f.s.port.device_name(), "/dev/ttyUSB0");
  f.s.options.port_telnet = 1;  // -P2+telnet
  EXPECT_EQ(f.s.port.device_name(), "/dev/ttyUSB0+telnet");
  f.s.options.port_device = "tcp:localhost:5000";
  EXPECT_EQ(f.s.port.device_name(), "tcp:localhost:5000");
}

}  // namespace
}  // namespace tandro
