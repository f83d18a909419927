#include "transmit/transmitter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "transmit_fixture.h"

namespace tandro {
namespace {

using test::Bytes;
using test::Frame;

// The receiving end, scripted: it follows the frames the program sends and answers as a
// test tells it. By default it acknowledges every block as it comes.
struct Peer {
  uint8_t file = 0;       // file number of the latest header
  uint16_t last = 0;      // block number of the latest data packet
  int headers = 0;
  std::vector<uint16_t> blocks;  // data packets in the order they came
  std::vector<uint32_t> ticks;   // and when
  std::map<uint16_t, Bytes> contents;
  SubstitutionSet set = kDefaultSet;

  std::function<void(Peer&, uint16_t)> on_block = [](Peer& p, uint16_t b) { p.reply('A', b); };
  std::function<void(Peer&)> on_header = [](Peer&) {};
  std::function<void(Peer&)> on_poll = [](Peer&) {};

  fake::ScriptedSerial* line = nullptr;
  test::TransmitFixture* f = nullptr;
  test::FrameReader reader;  // the frames not yet followed

  void reply(uint8_t code, uint16_t block) { line->queue(test::reply_frame(code, file, block)); }
  void signal(uint8_t code) { line->queue(test::frame_of(code, {})); }
  int seen(uint16_t block) const { return static_cast<int>(std::count(blocks.begin(), blocks.end(), block)); }

  void poll(fake::ScriptedSerial& l) {
    for (const Frame& fr : reader.take(l.sent)) {
      if (fr.code == 'O') {
        file = fr.payload[25];
        ++headers;
        on_header(*this);
        continue;
      }
      if (fr.code != 'D' && fr.code != 'E' && fr.code != 'F') continue;
      Bytes data = fr.payload;
      size_t head = 0;
      if (fr.code == 'D') {
        last = fr.d_block();
        std::memcpy(set.data(), data.data() + 3, 5);
        head = kDataHeadD;
      } else {
        ++last;
        if (fr.code == 'E') std::memcpy(set.data(), data.data(), 5);
        head = fr.code == 'E' ? kDataHeadE : 0;
      }
      decode_data_block(data.data() + head, data.size() - head, set);
      contents[last] = Bytes(data.begin() + static_cast<long>(head), data.end());
      blocks.push_back(last);
      ticks.push_back(f->now());
      on_block(*this, last);
    }
    on_poll(*this);
  }

  Bytes reassembled() const {
    Bytes out;
    for (const auto& [n, b] : contents) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

struct TxFixture : test::TransmitFixture {
  TxFixture() {
    peer.line = &line();
    peer.f = this;
    line().peer = [this](fake::ScriptedSerial& l) { peer.poll(l); };
    session.options.log_path = dir / "DSZ.LOG";
  }
  std::string file_of(size_t size, const std::string& name = "UP.BIN") {
    std::mt19937 rng(static_cast<unsigned>(size));
    std::string data(size, 0);
    for (auto& c : data) c = static_cast<char>(rng());
    return dir.write(name, data);
  }
  void send(const std::string& path) { session.transmitter.send_file(path); }
  bool shown(const std::string& what) const { return text().find(what) != std::string::npos; }
  std::string log() const { return dir.read("DSZ.LOG"); }

  Peer peer;
};

std::vector<uint16_t> range(uint16_t from, uint16_t to) {
  std::vector<uint16_t> out;
  for (uint16_t b = from; b <= to; ++b) out.push_back(b);
  return out;
}
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Transmitter, SendsAFileAndClosesIt) {
  for (uint8_t minimal : {0, 1}) {
    TxFixture f;
    f.session.options.minimal_blocks = minimal;
    std::string text(3000, 0);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(0x20 + i % 95);  // keeps the default set
    const std::string path = f.dir.write("UP.BIN", text);
    f.send(path);
    EXPECT_EQ(f.peer.blocks, range(1, 3));
    EXPECT_EQ(f.codes(), minimal ? "ODFFC" : "ODDDC");
    const std::string original = f.dir.read("UP.BIN");
    EXPECT_EQ(f.peer.reassembled(), Bytes(original.begin(), original.end()));
    EXPECT_TRUE(f.shown("File 1 sent OK, "));
    EXPECT_EQ(f.session.totals.files_sent, 1);
    EXPECT_EQ(f.session.exit_code.value(), 0);
    EXPECT_EQ(f.log().rfind("h   3000  2400 bps ", 0), 0u) << f.log();
    EXPECT_NE(f.log().find(" 0 errors     0  952 " + path + " 0\r\n"), std::string::npos) << f.log();
    EXPECT_EQ(f.session.totals.tx_done_bytes, 3000);
    EXPECT_EQ(f.session.totals.tx_file_bytes, 0);
    EXPECT_FALSE(f.session.outgoing.file.is_open());
  }
}

TEST(Transmitter, EmptyFileIsHeaderAndCloseOnly) {
  TxFixture f;
  f.send(f.dir.write("EMPTY", ""));
  EXPECT_EQ(f.codes(), "OC");
  EXPECT_TRUE(f.shown("File 1 sent OK, "));
  EXPECT_EQ(f.session.totals.files_sent, 1);
  EXPECT_EQ(f.log().rfind("h      0  2400 bps ", 0), 0u) << f.log();
  EXPECT_NE(f.log().find(" 1024 "), std::string::npos) << "last block length of an empty file";
}

TEST(Transmitter, UnopenableFileSendsNothing) {
  TxFixture f;
  f.send(f.dir / "NONE");
  EXPECT_EQ(f.codes(), "");
  EXPECT_EQ(f.log(), "");
  EXPECT_EQ(f.session.totals.files_sent, 0);
}

TEST(Transmitter, WorkedFigures) {
  TxFixture f;
  f.send(f.file_of(100));
  EXPECT_EQ(f.session.transmitter.ack_timeout_ticks, 674);

  // A back-off narrows the window and sends on at once: the remote is waiting for a block.
  struct Case {
    uint16_t window;
    int16_t window_after;
  } cases[] = {{8, 7}, {2, 1}, {1, 1}};
  for (const Case& c : cases) {
    f.session.options.ack_window = static_cast<int16_t>(c.window);
    const uint32_t start = f.now();
    f.session.transmitter.back_off();
    EXPECT_EQ(f.now(), start);
    EXPECT_EQ(f.session.options.ack_window, c.window_after);
  }
}

TEST(Transmitter, TheWindowGrowsBackWhileAcksComeClean) {
  // Two SEEKs backwards back off twice; then one block more for every window's worth of
  // blocks acknowledged, up to the window before the first back-off.
  TxFixture f;
  f.session.options.ack_window = 4;
  std::vector<int16_t> windows;  // the window as each block goes
  f.peer.on_block = [&](Peer& p, uint16_t b) {
    windows.push_back(p.f->session.options.ack_window);
    if (b == 3 && p.seen(3) <= 2) {
      p.reply('S', 2);
      return;
    }
    p.reply('A', b);
  };
  f.send(f.file_of(30 * 1024));
  EXPECT_EQ(f.session.totals.files_sent, 1);
  ASSERT_GE(windows.size(), 30u);
  EXPECT_EQ(*std::min_element(windows.begin(), windows.end()), 2) << "backed off twice";
  EXPECT_EQ(windows.back(), 4) << "grown back";
  EXPECT_EQ(*std::max_element(windows.begin(), windows.end()), 4) << "never above the window it had";
  // 2 to 3 within two clean blocks, 3 to 4 within three more (an ACK of a block that went
  // before the back-off counts as clean too).
  const auto first_at = [&](int16_t w) { return std::find(windows.begin(), windows.end(), w) - windows.begin(); };
  const auto back_at = std::find(windows.begin() + first_at(2), windows.end(), 3) - windows.begin();
  const auto four_at = std::find(windows.begin() + back_at, windows.end(), 4) - windows.begin();
  EXPECT_GE(back_at - first_at(2), 1);
  EXPECT_LE(back_at - first_at(2), 2) << "window 2: two blocks acknowledged";
  EXPECT_GE(four_at - back_at, 2);
  EXPECT_LE(four_at - back_at, 3) << "window 3: three more";
}

TEST(Transmitter, OutputLimitHoldsNewBlocks) {
  // 2400 bps: no block is started while the driver holds 150 bytes or more.
  for (uint32_t pending : {149u, 150u}) {
    TxFixture f;
    f.line().pending = pending;
    f.peer.on_poll = [](Peer& p) {
      if (p.f->now() > kFirstTick + 300) p.f->session.exit_code.raise(1);
    };
    f.send(f.file_of(3000));
    EXPECT_EQ(f.peer.blocks.empty(), pending == 150) << pending;
  }
}

TEST(Transmitter, WindowBoundsTheBlocksInFlight) {
  struct Case {
    int16_t window;
    uint8_t acks_disabled;
    std::vector<uint16_t> sent;
  } cases[] = {{4, 0, range(1, 4)}, {1, 0, range(1, 1)}, {4, 1, range(1, 10)}};
  for (const Case& c : cases) {
    TxFixture f;
    f.session.options.ack_window = c.window;
    f.session.options.acks_disabled = c.acks_disabled;
    f.peer.on_block = [](Peer&, uint16_t) {};
    f.peer.on_poll = [](Peer& p) {
      if (p.f->now() > kFirstTick + 600) p.f->session.exit_code.raise(1);  // before any time-out
    };
    f.send(f.file_of(10 * 1024));
    EXPECT_EQ(f.peer.blocks, c.sent) << c.window;
    EXPECT_TRUE(f.shown("Transfer aborted!\r\n"));
    EXPECT_EQ(f.log().rfind("e ", 0), 0u);
  }
}

TEST(Transmitter, EachBlockWaitsForTheAckBeforeItWithAWindowOfOne) {
  TxFixture f;
  f.session.options.ack_window = 1;
  f.peer.on_block = [](Peer& p, uint16_t b) {
    EXPECT_EQ(p.blocks.size(), b) << "block sent before the previous one was acknowledged";
    p.reply('A', b);
  };
  f.send(f.file_of(5 * 1024));
  EXPECT_EQ(f.peer.blocks, range(1, 5));
  EXPECT_EQ(f.session.totals.files_sent, 1);
}

TEST(Transmitter, AckTimeoutsResendAndTheFifthEndsTheTransfer) {
  struct Case {
    bool cts;
    const char* message;
    int16_t exit_code;
  } cases[] = {{true, "Too many timeouts!\r\n", 5}, {false, "CTS lockup!\r\n", 11}};
  for (const Case& c : cases) {
    TxFixture f;
    f.session.options.ack_window = 16;
    f.line().modem.clear_to_send = c.cts;
    f.peer.on_block = [](Peer& p, uint16_t b) {
      if (b == 1 && p.seen(1) == 1) p.reply('A', 1);  // then nothing more
    };
    f.send(f.file_of(10 * 1024));
    // The ACK of block 10 is overdue: it goes again three times (the probes), each wait
    // twice the one before. Then the time-outs: the first ones send the last block again;
    // once more blocks went again than were acknowledged, everything after the acknowledged
    // block goes again.
    const std::vector<uint16_t> probes = {10, 10, 10};
    EXPECT_EQ(f.peer.blocks, range(1, 10) + probes + range(10, 10) + range(10, 10) + range(2, 10) + range(2, 10));
    ASSERT_GE(f.peer.ticks.size(), 14u);
    EXPECT_LT(f.peer.ticks[10] - f.peer.ticks[9], 40u) << "the first probe, a second or so after";
    EXPECT_GT(f.peer.ticks[12] - f.peer.ticks[11], f.peer.ticks[11] - f.peer.ticks[10]);
    // The probes do not put the time-out off: it falls 674 ticks after the last block went.
    EXPECT_GE(f.peer.ticks[13] - f.peer.ticks[9], 674u);
    EXPECT_LE(f.peer.ticks[13] - f.peer.ticks[9], 680u);
    EXPECT_TRUE(f.shown(c.message));
    EXPECT_TRUE(f.shown("Transfer aborted!\r\n"));
    EXPECT_EQ(f.session.exit_code.value(), c.exit_code);
    EXPECT_EQ(f.session.options.cts_handshake, c.cts ? 1 : 0);
    EXPECT_EQ(f.codes().back(), 'C');
    EXPECT_NE(f.log().find(" 4 errors "), std::string::npos) << f.log();
  }
}

TEST(Transmitter, OnlyOurBlocksLeavingPutTheTimeOutOff) {
  // The ACK of block 2 is lost. The time-out counts from the moment the output stopped
  // moving, but once our block has left, what moves is only our own replies to the incoming
  // file: on a line where both ends wait for a lost ACK, this end's receive time-out sends
  // a SEEK every 400 ticks, a little sooner than its ACK time-out of 674.
  struct Case {
    const char* what;
    std::function<uint32_t(uint32_t)> pending;  // the output count, by ticks since block 2
    uint32_t from, to;                          // when block 2 goes again
  } cases[] = {
      {"a SEEK of ours leaves every 400 ticks", [](uint32_t t) { return t % 400 >= 390 ? 6u : 0u; }, 674, 680},
      {"block 2 drains for 900 ticks", [](uint32_t t) { return t < 900 ? 900 - t : 0u; }, 900 + 674, 900 + 680},
  };
  for (const Case& c : cases) {
    TxFixture f;
    f.session.options.ack_window = 1;
    uint32_t lost_at = 0;
    bool gave_in = false;
    // Block 2 and its three probes are lost; the time-out's copy gets through.
    f.peer.on_block = [&](Peer& p, uint16_t b) {
      if (b == 2 && p.seen(2) == 1) lost_at = f.now();
      if (b == 2 && p.seen(2) <= 1 + kMaxProbes) return;
      p.reply('A', b);
    };
    f.peer.on_poll = [&](Peer& p) {
      if (lost_at == 0) return;
      const uint32_t since = f.now() - lost_at;
      f.line().pending = c.pending(since);
      // Were the time-out put off for good, this end would wait until the remote gave in.
      if (since >= 3000 && p.seen(2) == 1 && !gave_in) {
        gave_in = true;
        p.reply('A', 2);
      }
    };
    f.send(f.file_of(3 * 1024));
    const std::vector<uint16_t> probes = {2, 2, 2};
    EXPECT_EQ(f.peer.blocks, range(1, 2) + probes + range(2, 3)) << c.what;
    ASSERT_EQ(f.peer.ticks.size(), 7u) << c.what;
    EXPECT_GE(f.peer.ticks[5] - f.peer.ticks[1], c.from) << c.what;
    EXPECT_LE(f.peer.ticks[5] - f.peer.ticks[1], c.to) << c.what;
    EXPECT_EQ(f.session.totals.files_sent, 1) << c.what;
  }
}

TEST(Transmitter, FileIsAnnouncedAgainWhenNothingIsAcknowledged) {
  // A receiver that missed the header ignores every block: the first time-out without any
  // ACK announces the file again.
  TxFixture f;
  f.peer.on_block = [](Peer& p, uint16_t b) {
    if (p.headers > 1) p.reply('A', b);
  };
  f.send(f.file_of(3 * 1024));
  EXPECT_EQ(f.codes(), "ODDDCODDDC");
  EXPECT_TRUE(f.shown("Restarting current file\r\n"));
  EXPECT_EQ(f.session.totals.files_sent, 1);

  // A remote that never answers still ends the transfer at the fifth time-out.
  TxFixture silent;
  silent.peer.on_block = [](Peer&, uint16_t) {};
  silent.send(silent.file_of(3 * 1024));
  EXPECT_EQ(silent.peer.headers, 5);
  EXPECT_TRUE(silent.shown("Too many timeouts!\r\n"));
  EXPECT_EQ(silent.session.exit_code.value(), 5);
}

TEST(Transmitter, NaksResendOneBlock) {
  struct Case {
    const char* what;
    uint16_t trigger;                 // block at whose arrival the peer NAKs
    std::vector<uint16_t> naks;       // sent together
    std::vector<uint16_t> expected;
  } cases[] = {
      {"NAK 3 after 8", 8, {3}, range(1, 8) + range(3, 3) + range(9, 10)},
      {"NAK 3 after the last", 10, {3}, range(1, 10) + range(3, 3) + range(10, 10)},
      {"NAKs 6 and 4 together", 8, {6, 4}, range(1, 8) + range(4, 4) + range(9, 10)},
  };
  for (const Case& c : cases) {
    TxFixture f;
    f.session.options.ack_window = 16;
    f.peer.on_block = [&c](Peer& p, uint16_t b) {
      if (b == c.trigger && p.seen(b) == 1) {
        for (uint16_t n : c.naks) p.reply('N', n);
      }
      if (b == 10 && p.blocks.size() == c.expected.size()) p.reply('A', 10);
    };
    f.send(f.file_of(10 * 1024));
    EXPECT_EQ(f.peer.blocks, c.expected) << c.what;
    EXPECT_EQ(f.session.totals.files_sent, 1) << c.what;
    EXPECT_NE(f.log().find(" 1 errors "), std::string::npos) << c.what << f.log();
  }
}

TEST(Transmitter, SeekBackwardsBacksOffAndResends) {
  TxFixture f;
  f.session.options.ack_window = 16;
  f.peer.on_block = [](Peer& p, uint16_t b) {
    if (b == 9 && p.seen(9) == 1) p.reply('S', 5);
    if (b == 10) p.reply('A', 10);
  };
  f.send(f.file_of(10 * 1024));
  EXPECT_EQ(f.peer.blocks, range(1, 9) + range(5, 10));
  EXPECT_EQ(f.session.options.ack_window, 15);
  EXPECT_LE(f.peer.ticks[9] - f.peer.ticks[8], 2u) << "no pause: block 5 goes at once";
  EXPECT_EQ(f.session.totals.files_sent, 1);
}

TEST(Transmitter, SeekToBlockOneStillWaitsForTheFinalAck) {
  TxFixture f;
  uint32_t resent_at = 0;
  f.peer.on_block = [&](Peer& p, uint16_t b) {
    if (b == 3 && p.seen(3) == 1) p.reply('S', 1);
    if (b == 3 && p.seen(3) == 2) resent_at = p.f->now();
  };
  f.peer.on_poll = [&](Peer& p) {
    if (resent_at != 0 && p.f->now() == resent_at + 100) p.reply('A', 3);
  };
  f.send(f.file_of(3 * 1024));
  EXPECT_EQ(f.peer.blocks, range(1, 3) + range(1, 3));
  EXPECT_GE(f.now(), resent_at + 100) << "the file ended before its last block was acknowledged";
  EXPECT_EQ(f.session.totals.files_sent, 1);
}

TEST(Transmitter, AnAckFromBeforeASeekAheadDoesNotHoldTheWindow) {
  // The remote already holds blocks 6 to 20 (from an earlier pass). Block 6, sent again,
  // draws its ACK and, just behind it, a SEEK ahead to 20; the blocks that left before the
  // SEEK came draw their ACKs after it. Then the remote falls silent (busy sending its own
  // file, it never has a receive time-out). Taking those ACKs as the acknowledged position
  // would count blocks that never went as in flight: the window stays full, each time-out
  // takes back only one of them, and the fifth gives up on a file the remote already has.
  struct Case {
    int16_t window;
    bool output_held;                  // the driver is still full when the SEEK is taken
    std::vector<uint16_t> after_seek;  // the blocks that go out once it is taken
    size_t timeouts;
  } cases[] = {
      {1, false, {20}, 0},  // the block a SEEK asks for goes whatever the window
      {4, true, {20}, 0},
  };
  for (const Case& c : cases) {
    TxFixture f;
    f.session.options.ack_window = c.window;
    struct Due {
      uint32_t at;
      uint8_t code;
      uint16_t block;
    };
    std::vector<Due> due;  // every reply comes 3 ticks after its block
    size_t sent_before_seek = 0;
    uint32_t seek_at = 0;
    f.peer.on_block = [&](Peer& p, uint16_t b) {
      due.push_back({p.f->now() + 3, 'A', b});
      if (b == 6 && p.seen(6) == 1) due.push_back({p.f->now() + 4, 'S', 20});
    };
    f.peer.on_poll = [&](Peer& p) {
      for (auto it = due.begin(); it != due.end();) {
        if (it->at > p.f->now()) {
          ++it;
          continue;
        }
        if (it->code == 'S') {
          sent_before_seek = p.blocks.size();
          seek_at = p.f->now();
          if (c.output_held) f.line().pending = 150;  // the output limit at 2400 bps
        } else if (seek_at != 0 && p.f->now() > seek_at) {
          f.line().pending = 0;  // it drains as the next ACK comes in
        }
        p.reply(it->code, it->block);
        it = due.erase(it);
      }
    };
    f.send(f.file_of(20 * 1024));
    ASSERT_NE(sent_before_seek, 0u) << c.window;
    EXPECT_EQ(std::vector<uint16_t>(f.peer.blocks.begin() + static_cast<long>(sent_before_seek), f.peer.blocks.end()),
              c.after_seek)
        << c.window;
    EXPECT_EQ(f.session.exit_code.value(), 0) << c.window;
    EXPECT_EQ(f.session.totals.files_sent, 1) << c.window;
    size_t timeouts = 0;
    for (size_t at = 0; (at = f.text().find("ACK timeout, resend", at)) != std::string::npos; ++at) ++timeouts;
    EXPECT_EQ(timeouts, c.timeouts) << c.window;
  }
}

TEST(Transmitter, ResumeWaitsForTheDecisionWithoutTimeouts) {
  // More than two ACK time-outs (37 s each at 2400 bps), within the wait for a decision.
  constexpr uint32_t kLate = 1500;
  TxFixture f;
  f.session.options.resume = 1;
  uint32_t header_at = 0;
  f.peer.on_header = [&](Peer& p) { header_at = p.f->now(); };
  f.peer.on_poll = [&](Peer& p) {
    if (header_at != 0 && p.f->now() == header_at + kLate) p.f->session.events.ready_kind = READY_RESUME_FRESH;
  };
  f.send(f.file_of(2 * 1024));
  EXPECT_EQ(f.peer.blocks, range(1, 2));
  EXPECT_GE(f.peer.ticks[0], header_at + kLate);
  EXPECT_FALSE(f.shown("ACK timeout"));
  EXPECT_EQ(f.session.totals.files_sent, 1);
}

TEST(Transmitter, ResumeAnnouncesAnUnansweredHeaderAgain) {
  // The first header is lost: the second one, announced after the wait, is answered.
  TxFixture f;
  f.session.options.resume = 1;
  f.peer.on_header = [](Peer& p) {
    if (p.headers == 2) p.f->session.events.ready_kind = READY_RESUME_FRESH;
  };
  f.send(f.file_of(2 * 1024));
  EXPECT_EQ(f.codes(), "OCODDC");
  EXPECT_EQ(f.peer.file, 2) << "announced again under the next file number";
  EXPECT_EQ(f.peer.blocks, range(1, 2));
  EXPECT_EQ(f.session.totals.files_sent, 1);
  EXPECT_EQ(f.session.exit_code.value(), 0);

  // A remote that never decides ends the transfer like one that never acknowledges.
  TxFixture silent;
  silent.session.options.resume = 1;
  silent.send(silent.file_of(2 * 1024));
  EXPECT_EQ(silent.peer.headers, 5);
  EXPECT_TRUE(silent.peer.blocks.empty());
  EXPECT_TRUE(silent.shown("Too many timeouts!"));
  EXPECT_EQ(silent.session.exit_code.value(), kExitTimeout);
}

TEST(Transmitter, OurRepliesToASilentRemoteDoNotPutOffALostResumeDecision) {
  // The decision is lost while this end keeps replying to the remote's file: its receive
  // time-out sends a SEEK every 400 ticks. From a remote that has fallen silent, the wait
  // still ends after the time of a verification's answer (1766 ticks at 2400 bps), as on a
  // quiet line; one that is still heard from is waited for while the line moves.
  struct Case {
    const char* what;
    bool verify;        // the remote asked for its copy to be verified
    bool remote_talks;  // and is still sending us bytes
  } cases[] = {
      {"the answer to our VERIFY is lost", true, false},
      {"the decision on our header is lost", false, false},
      {"a remote still heard from", false, true},
  };
  for (const Case& c : cases) {
    TxFixture f;
    f.session.options.resume = 1;
    uint32_t header_at = 0;
    uint32_t ended_at = 0;  // the first block, or the header announced again
    uint32_t gave_in_at = 0;
    f.peer.on_header = [&](Peer& p) {
      if (p.headers == 1) {
        header_at = f.now();
        if (c.verify) f.session.events.ready_kind = READY_RESUME_VERIFY;
        return;
      }
      if (ended_at == 0) ended_at = f.now();
      f.session.events.ready_kind = READY_RESUME_FRESH;
    };
    f.peer.on_block = [&](Peer& p, uint16_t b) {
      if (ended_at == 0) ended_at = f.now();
      p.reply('A', b);
    };
    f.peer.on_poll = [&](Peer& p) {
      if (header_at == 0 || ended_at != 0 || gave_in_at != 0) {
        f.line().pending = 0;
        return;
      }
      const uint32_t since = f.now() - header_at;
      f.line().pending = since % 400 >= 390 ? 6u : 0u;
      if (c.remote_talks && since % 100 == 0) p.line->queue({'x'});  // a byte between frames
      // Were the wait put off for good, it would last until the remote gave in.
      if (since >= 3000) {
        gave_in_at = f.now();
        p.reply('S', 1);
      }
    };
    f.send(f.file_of(2 * 1024));
    if (c.remote_talks) {
      EXPECT_NE(gave_in_at, 0u) << c.what;
      EXPECT_GE(ended_at, gave_in_at) << c.what;
    } else {
      EXPECT_EQ(gave_in_at, 0u) << c.what;
      EXPECT_GE(ended_at, header_at + 1766) << c.what;
      EXPECT_LE(ended_at, header_at + 1772) << c.what;
    }
    EXPECT_EQ(f.peer.blocks, range(1, 2)) << c.what;
    EXPECT_EQ(f.session.totals.files_sent, 1) << c.what;
    EXPECT_EQ(f.session.exit_code.value(), 0) << c.what;
  }
}

TEST(Transmitter, ResumeAnnouncesAgainWhenTheRemoteSeeksAnEarlierFile) {
  // The remote lost our 'C' and the header after it: its receive time-out SEEKs our earlier
  // file every 400 ticks, and ours SEEK its file, so the line moves and the remote is heard
  // from all the time. The file is announced again at the first such SEEK, not after the
  // wait for a decision (which that traffic would put off for good).
  TxFixture f;
  f.session.options.resume = 1;
  uint32_t header_at = 0;
  uint32_t seek_at = 0;
  uint32_t again_at = 0;
  f.peer.on_header = [&](Peer& p) {
    if (p.headers == 1) {
      header_at = f.now();
      return;
    }
    if (again_at == 0) again_at = f.now();
    f.session.events.ready_kind = READY_RESUME_FRESH;
  };
  f.peer.on_poll = [&](Peer& p) {
    if (header_at == 0 || again_at != 0) {
      f.line().pending = 0;
      return;
    }
    const uint32_t since = f.now() - header_at;
    f.line().pending = since % 400 >= 390 ? 6u : 0u;
    if (since % 400 == 200) {
      if (seek_at == 0) seek_at = f.now();
      p.line->queue(test::reply_frame('S', static_cast<uint8_t>(p.file - 1), 3));
    }
    if (since >= 3000) again_at = f.now();  // never announced again: give in
  };
  f.send(f.file_of(2 * 1024));
  ASSERT_NE(seek_at, 0u);
  EXPECT_LT(again_at, seek_at + 50);
  EXPECT_EQ(f.peer.headers, 2);
  EXPECT_EQ(f.peer.blocks, range(1, 2));
  EXPECT_EQ(f.session.totals.files_sent, 1);
  EXPECT_EQ(f.session.exit_code.value(), 0);
}

TEST(Transmitter, CrashRecoveryResumesAtTheSeek) {
  TxFixture f;
  f.session.options.resume = 1;
  f.peer.on_header = [](Peer& p) { p.f->session.events.ready_kind = READY_RESUME_VERIFY; };
  f.peer.on_poll = [](Peer& p) {
    if (p.headers == 1 && p.blocks.empty() && !p.f->session.transmitter.verify_mode) return;
    if (p.blocks.empty() && p.f->session.events.pending_seek == 0 && p.f->session.transmitter.resume_pending) {
      p.reply('S', 40);
    }
  };
  f.send(f.file_of(50 * 1024));
  EXPECT_TRUE(f.shown("Crash recovery at block 40\r\n"));
  EXPECT_EQ(f.peer.blocks, range(40, 50));
  EXPECT_EQ(f.session.transmitter.tx_resume_offset, 39 * 1024);
  EXPECT_EQ(f.session.totals.tx_skipped_bytes, 39 * 1024);
  EXPECT_EQ(f.session.totals.files_sent, 1);
}

TEST(Transmitter, CrashRecoverySeekHeldUpByOutputIsNotAnUnansweredHeader) {
  // With a window of one, a SEEK to block 2 that finds the output full (VERIFY packets still
  // queued) leaves block 1 counted as outstanding, yet block 2 goes as soon as the output
  // has room: the block a SEEK asks for is not held by the window. The remote answered the
  // header, so it is not announced again.
  TxFixture f;
  f.session.options.resume = 1;
  f.session.options.ack_window = 1;
  f.peer.on_header = [](Peer& p) { p.f->session.events.ready_kind = READY_RESUME_VERIFY; };
  uint32_t seek_at = 0;
  f.peer.on_poll = [&](Peer& p) {
    if (seek_at == 0 && p.f->session.transmitter.verify_mode) {
      seek_at = p.f->now();
      p.f->line().pending = 1000;
      p.reply('S', 2);
    }
    if (seek_at != 0 && p.f->now() >= seek_at + 50) p.f->line().pending = 0;
  };
  f.send(f.file_of(5 * 1024));
  EXPECT_TRUE(f.shown("Crash recovery at block 2\r\n"));
  EXPECT_FALSE(f.shown("Restarting current file")) << f.text();
  EXPECT_EQ(f.peer.headers, 1);
  EXPECT_EQ(f.peer.blocks, range(2, 5));
  EXPECT_FALSE(f.shown("ACK timeout")) << f.text();
  EXPECT_EQ(f.session.totals.files_sent, 1);
  EXPECT_EQ(f.session.exit_code.value(), 0);
}

TEST(Transmitter, EndSignalsFromTheRemote) {
  struct Case {
    const char* what;
    std::function<void(TxFixture&)> setup;
    const char* message;
    char log_letter;
    bool close_sent;
  };
  const Case cases[] = {
      {"skip", [](TxFixture& f) { f.peer.on_header = [](Peer& p) { p.signal('K'); }; }, "File skipped by remote!\r\n",
       'e', true},
      {"operator abort", [](TxFixture& f) { f.peer.on_header = [](Peer& p) { p.f->session.exit_code.raise(1); }; },
       "Transfer aborted!\r\n", 'e', true},
      {"carrier lost", [](TxFixture& f) { f.peer.on_header = [](Peer& p) { p.line->modem.carrier = false; }; },
       "Carrier Lost!\r\n", 'l', false},
  };
  for (const Case& c : cases) {
    TxFixture f;
    c.setup(f);
    f.send(f.file_of(4 * 1024));
    EXPECT_TRUE(f.shown(c.message)) << c.what;
    EXPECT_EQ(f.log()[0], c.log_letter) << c.what;
    EXPECT_EQ(f.codes().back() == 'C', c.close_sent) << c.what;
    EXPECT_EQ(f.session.totals.files_sent, 0) << c.what;
    EXPECT_FALSE(f.session.outgoing.file.is_open());
  }
}

TEST(Transmitter, RestartAnnouncesTheFileAgain) {
  TxFixture f;
  f.peer.on_block = [](Peer& p, uint16_t b) {
    if (p.headers == 1 && b == 2) {
      p.signal('P');
    } else {
      p.reply('A', b);
    }
  };
  f.send(f.file_of(3 * 1024));
  EXPECT_EQ(f.codes(), "ODDCODDDC");
  EXPECT_TRUE(f.shown("Restarting current file\r\n"));
  EXPECT_EQ(f.peer.file, 2);
  EXPECT_EQ(f.session.totals.files_sent, 1);
  const std::string log = f.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "no log line for the abandoned attempt";
}

TEST(Transmitter, EndlessRestartsEndTheFile) {
  TxFixture f;
  f.peer.on_header = [](Peer& p) { p.signal('P'); };
  f.send(f.file_of(3 * 1024));
  const std::string codes = f.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 'O'), kMaxRestarts + 1);
  EXPECT_TRUE(f.shown("Too many restarts!\r\n"));
  EXPECT_EQ(f.log()[0], 'e');
  EXPECT_EQ(f.codes().back(), 'C');
}

TEST(Transmitter, ReadFailureRestartsWithTheShorterFile) {
  TxFixture f;
  f.session.run_context.buffer_budget = 1024;  // one record: every block is read from the disk
  const std::string path = f.file_of(3000);
  f.peer.on_header = [&](Peer& p) {
    if (p.headers == 1) {
      ASSERT_EQ(truncate(path.c_str(), 1500), 0);
    }
  };
  f.send(path);
  EXPECT_TRUE(f.shown("Read failure at 3\r\n"));
  EXPECT_TRUE(f.shown("Restarting current file\r\n"));
  EXPECT_EQ(f.peer.headers, 2);
  EXPECT_EQ(f.session.outgoing.header.size, 1500);
  EXPECT_EQ(f.peer.contents[2].size(), 476u);
  EXPECT_EQ(f.session.totals.files_sent, 1);
}

TEST(Transmitter, AckProgressLineIsLeftOutAtDebugLevelTwo) {
  auto lines = [](uint8_t debug) {
    TxFixture f;
    f.session.options.debug_level = debug;
    f.send(f.file_of(3 * 1024));
    size_t n = 0;
    for (size_t at = f.text().find("bytes/w:"); at != std::string::npos; at = f.text().find("bytes/w:", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines(0), 6u);  // three blocks sent, three ACKs taken
  EXPECT_EQ(lines(2), 3u);
}

TEST(Transmitter, RecordsOfAnEarlierFileAreNotTaken) {
  TxFixture f;
  f.session.events.pending_ack = 3;  // left over: the new file's header has not gone out yet
  f.peer.on_block = [](Peer&, uint16_t) {};
  f.peer.on_poll = [](Peer& p) {
    if (p.f->now() > kFirstTick + 300) p.f->session.exit_code.raise(1);
  };
  f.send(f.file_of(3 * 1024));
  EXPECT_FALSE(f.shown("sent OK"));
}

}  // namespace
}  // namespace tandro
