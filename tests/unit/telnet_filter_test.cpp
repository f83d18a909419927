// The telnet filter by itself (byte vectors in, data and answers out), two filters talking
// to each other, and the real driver with a +telnet line over a socket pair.
#include "platform/telnet_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line_device.h"
#include "platform/link_identity.h"
#include "platform/posix_serial.h"

namespace tandro {
namespace {

using Bytes = std::vector<uint8_t>;

// IAC introduces a command. WILL, WONT, DO and DONT are followed by one option byte, while SB
// opens a subnegotiation that runs to IAC SE. The four option verbs are consecutive values from
// WILL up to DONT, which the random stream test relies on.
constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0;
constexpr uint8_t BINARY = 0, ECHO_OPTION = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34;
// What a new filter queues before anything else: WILL for its own sending direction and DO for the
// peer's, for each of the two options. The tests compare it byte for byte, so the order matters.
const Bytes kOffers = {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA};

// Empties the ring, so each later check sees only what was queued since the last call.
Bytes drain(ByteRing& ring) {
  Bytes out;
  while (!ring.empty()) out.push_back(ring.pop());
  return out;
}

// Feeds `input` to the filter in pieces of `piece` bytes; returns the data it kept.
Bytes decode(TelnetFilter& filter, Bytes input, size_t piece = 0) {
  // A piece of 0 means the whole input in one call. The step must never be zero, or the loop would
  // not advance.
  if (piece == 0) piece = input.size() == 0 ? 1 : input.size();
  Bytes data;
  for (size_t at = 0; at < input.size(); at += piece) {
    const size_t n = std::min(piece, input.size() - at);
    // The filter works in place: it moves the data bytes to the front of the span and returns how
    // many there are. `input` is a copy, so the caller's bytes stay as they were and can be
    // decoded again.
    const uint32_t kept = filter.decode(std::span<uint8_t>(input.data() + at, n));
    data.insert(data.end(), input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + kept));
  }
  return data;
}

// A filter whose offers have been taken off its line ring.
TelnetFilter fresh() {
  TelnetFilter f;
  // Checks that the offers are all a new filter has queued, and leaves the ring empty so that
  // later comparisons hold answers alone.
  EXPECT_EQ(drain(f.line()), kOffers);
  return f;
}

// Sends `data` through the filter and returns everything for the line, including answers already
// waiting there. Bytes the filter holds back stay in the local ring and are lost on return, so a
// test that meets a hold has to pass its data again.
Bytes encode(TelnetFilter& f, const Bytes& data, int64_t now_ms = 0) {
  ByteRing ring(65536);
  for (uint8_t b : data) ring.push(b);
  Bytes out;
  while (!ring.empty()) {
    ByteRing& line = f.encode(ring, now_ms);
    // While the filter holds, the data ring never empties, and without this exit the loop would
    // not end.
    if (line.empty() && f.holding()) break;
    const Bytes part = drain(line);
    out.insert(out.end(), part.begin(), part.end());
  }
  // With empty data the loop does not run at all, and this still collects the waiting answers.
  const Bytes rest = drain(f.line());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

struct DecodeCase {
  const char* what;
  Bytes peer_sends;
  Bytes data;     // what reaches the rings
  Bytes answers;  // what we send back
};

TEST(TelnetFilter, DecodesDataAndAnswersEveryCommand) {
  // Each case starts from a filter whose offers are out but unanswered. That is why DO SGA gets no
  // reply: the first one accepts our offer, and a second asks for what is already on. Answering
  // either could make two ends acknowledge each other without end.
  const std::vector<DecodeCase> cases = {
      {"plain data", {'a', 0x02, 0x80, 0xFE}, {'a', 0x02, 0x80, 0xFE}, {}},
      {"doubled FFh is one data byte", {1, IAC, IAC, 2, IAC, IAC, IAC, IAC}, {1, IAC, 2, IAC, IAC}, {}},
      {"ECHO_OPTION refused both ways", {IAC, WILL, ECHO_OPTION, 'x', IAC, DO, ECHO_OPTION}, {'x'}, {IAC, DONT, ECHO_OPTION, IAC, WONT, ECHO_OPTION}},
      {"LINEMODE, TTYPE and NAWS refused",
       {IAC, DO, LINEMODE, IAC, WILL, LINEMODE, IAC, DO, TTYPE, IAC, DO, NAWS},
       {},
       {IAC, WONT, LINEMODE, IAC, DONT, LINEMODE, IAC, WONT, TTYPE, IAC, WONT, NAWS}},
      {"answers to our offers are not answered", {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA, IAC, WILL, SGA}, {}, {}},
      {"a request already in force is not answered", {IAC, DO, SGA, IAC, DO, SGA}, {}, {}},
      {"refusals of our offers are not answered", {IAC, WONT, BINARY, IAC, DONT, SGA}, {}, {}},
      {"subnegotiation skipped whole, FFh inside too",
       {'a', IAC, SB, TTYPE, 1, IAC, IAC, 'V', 'T', 0x02, IAC, SE, 'b'},
       {'a', 'b'},
       {}},
      {"an unclosed subnegotiation ends at the next command",
       {IAC, SB, NAWS, 0, 80, IAC, WILL, ECHO_OPTION, 'z'},
       {'z'},
       {IAC, DONT, ECHO_OPTION}},
      {"one-byte commands dropped (NOP, DM, BRK, IP, AYT, GA, stray SE)",
       {'1', IAC, 0xF1, IAC, 0xF2, IAC, 0xF3, IAC, 0xF4, IAC, 0xF6, IAC, 0xF9, IAC, SE, '2'},
       {'1', '2'},
       {}},
      {"CR NUL is a lone CR until BINARY, CR LF stays", {'a', 0x0D, 0x00, 'b', 0x0D, 0x0A, 0x00}, {'a', 0x0D, 'b', 0x0D, 0x0A, 0x00}, {}},
      {"CR NUL kept once the peer sends BINARY", {IAC, WILL, BINARY, 0x0D, 0x00, 0x0D, IAC, IAC, 0x00}, {0x0D, 0x00, 0x0D, IAC, 0x00}, {}},
  };
  for (const DecodeCase& c : cases) {
    // One-byte and two-byte pieces cut commands and doubled bytes apart, so the filter has to
    // carry its state from one call to the next.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{2}}) {
      TelnetFilter f = fresh();
      EXPECT_EQ(decode(f, c.peer_sends, piece), c.data) << c.what << ", pieces of " << piece;
      EXPECT_EQ(drain(f.line()), c.answers) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(TelnetFilter, BinaryTurnedOffAndOnAgainIsAcknowledged) {
  TelnetFilter f = fresh();
  decode(f, {IAC, DO, BINARY, IAC, WILL, BINARY});
  EXPECT_TRUE(f.binary_out());
  EXPECT_TRUE(f.binary_in());
  // Three commands but two answers: the last DONT asks for a state already reached and gets none.
  decode(f, {IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DONT, BINARY});
  EXPECT_FALSE(f.binary_out());
  EXPECT_FALSE(f.binary_in());
  EXPECT_EQ(drain(f.line()), (Bytes{IAC, WONT, BINARY, IAC, DONT, BINARY}));
  // The first DO accepted our offer and needed no reply. This one is a new request, since the
  // option has been off in between, so WILL must be sent.
  decode(f, {IAC, DO, BINARY});
  EXPECT_EQ(drain(f.line()), (Bytes{IAC, WILL, BINARY}));
  EXPECT_TRUE(f.binary_out());
}

TEST(TelnetFilter, DataWaitsForTheAnswerToOurBinaryOffer) {
  TelnetFilter f = fresh();
  EXPECT_EQ(encode(f, {'a'}, 1000), Bytes{});
  EXPECT_TRUE(f.holding());
  decode(f, {IAC, DO, BINARY});
  // Once BINARY is agreed only FFh is doubled and CR NUL passes unchanged, so 5 bytes become 7.
  EXPECT_EQ(encode(f, {'a', IAC, 0x0D, 0x00, IAC}, 1001), (Bytes{'a', IAC, IAC, 0x0D, 0x00, IAC, IAC}));
  EXPECT_FALSE(f.holding());
}

TEST(TelnetFilter, RefusedBinaryOrNoAnswerSendsTheTerminalForm) {
  TelnetFilter refused = fresh();
  decode(refused, {IAC, DONT, BINARY});
  // Without BINARY each CR is followed by a NUL, even the one before LF, so that CR and LF sent as
  // data are not read as a telnet line end.
  EXPECT_EQ(encode(refused, {0x0D, 'x', 0x0D, 0x0A, IAC}), (Bytes{0x0D, 0x00, 'x', 0x0D, 0x00, 0x0A, IAC, IAC}));

  TelnetFilter silent = fresh();
  // The wait is counted from this first attempt to send, at 5000. One millisecond before the limit
  // the byte is still held; at the limit it goes out.
  EXPECT_EQ(encode(silent, {'q'}, 5000), Bytes{});
  EXPECT_EQ(encode(silent, {'q'}, 5000 + TelnetFilter::kHoldMs - 1), Bytes{});
  EXPECT_EQ(encode(silent, {'q'}, 5000 + TelnetFilter::kHoldMs), Bytes{'q'});
}

TEST(TelnetFilter, AnswersNeverSplitADoubledByteAndFloodsCannotOverrunTheRing) {
  TelnetFilter f = fresh();
  decode(f, {IAC, DO, BINARY});
  ByteRing data(65536);
  for (int i = 0; i < 20000; ++i) data.push(IAC);
  ByteRing& line = f.encode(data, 0);
  // Data may fill the line ring only up to the part reserved for answers. The extra 1 is there
  // because a doubled FFh needs two places, so a single one can be left over.
  EXPECT_LE(line.free_space(), TelnetFilter::kAnswerReserve + 1);
  EXPECT_EQ(line.size() % 2, 0u);
  Bytes flood;
  for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), {IAC, WILL, ECHO_OPTION});
  decode(f, flood);
  // An answer takes three bytes. With fewer than three places free the next one has to be left out
  // whole, because a cut one would make the peer misread what follows.
  EXPECT_TRUE(f.line().full() || f.line().free_space() < 3);
  // Everything in the ring still reads as FFh pairs followed by whole DONT ECHO_OPTION answers.
  const Bytes all = drain(f.line());
  size_t at = 0;
  while (at < all.size() && all[at] == IAC && all[at + 1] == IAC) at += 2;
  for (; at < all.size(); at += 3) ASSERT_EQ((Bytes{all[at], all[at + 1], all[at + 2]}), (Bytes{IAC, DONT, ECHO_OPTION}));
}

// Two filters joined back to back, as two ends of one connection.
TEST(TelnetFilter, TwoFiltersAgreeAndCarryEveryByteValueInAnySlicing) {
  TelnetFilter a, b;
  // Both rings are drained before either side decodes, so the offers cross on the way and each
  // side takes the other's offer as the answer to its own.
  Bytes a_to_b = drain(a.line()), b_to_a = drain(b.line());
  decode(b, a_to_b);
  decode(a, b_to_a);
  decode(b, drain(a.line()));  // nothing is left to answer: offers crossed
  EXPECT_TRUE(a.line().empty() && b.line().empty());
  EXPECT_TRUE(a.binary_out() && a.binary_in() && b.binary_out() && b.binary_in());

  Bytes data;
  uint32_t x = 7;
  for (int i = 0; i < 50000; ++i) {
    // A fixed seed gives the same bytes on every run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    // Many FFh, CR and NUL: the bytes the filter has to get right.
    const uint8_t pick = static_cast<uint8_t>(x >> 24);
    // Of the 256 picks, 64 become FFh, 32 CR and 16 NUL; the rest stand for themselves.
    data.push_back(pick < 64 ? IAC : pick < 96 ? 0x0D : pick < 112 ? 0x00 : pick);
  }
  Bytes wire = encode(a, data);
  // Both ends agreed on BINARY, so no CR is padded and the wire grows by one byte for each FFh and
  // nothing else.
  EXPECT_EQ(wire.size(), data.size() + static_cast<size_t>(std::count(data.begin(), data.end(), IAC)));
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
    TelnetFilter receiver = fresh();
    // Without this the receiver would still drop the NUL after a CR, and the data would come out
    // shorter.
    decode(receiver, {IAC, WILL, BINARY});
    EXPECT_EQ(decode(receiver, wire, piece), data) << "pieces of " << piece;
  }
}

TEST(TelnetFilter, EveryDeviceFormTakesTheTelnetModifier) {
  struct Case {
    const char* word;
    LineKind kind;
    bool telnet;
  };
  const Case cases[] = {
      {"stdio+telnet", LineKind::kStdio, true},      {"fd:3+Telnet", LineKind::kInherited, true},
      {"listen:5000+telnet", LineKind::kTcpListen, true}, {"telnet:bbs.example:23", LineKind::kTcpConnect, true},
      {"tcp:127.0.0.1:23+telnet", LineKind::kTcpConnect, true}, {"TELNET:[::1]:2323", LineKind::kTcpConnect, true},
      {"stdio", LineKind::kStdio, false},             {"/dev/ttyUSB0", LineKind::kTtyPath, false},
  };
  // Either the telnet: prefix or the +telnet suffix sets the flag, in upper or lower case, and the
  // kind stays that of the underlying line. `text` keeps the word as given, suffix included.
  for (const Case& c : cases) {
    DeviceForm form;
    std::string reason;
    ASSERT_TRUE(parse_device(c.word, &form, &reason)) << c.word << ": " << reason;
    EXPECT_EQ(form.kind, c.kind) << c.word;
    EXPECT_EQ(form.telnet, c.telnet) << c.word;
    EXPECT_EQ(form.text, c.word);
  }
  DeviceForm form;
  std::string reason;
  EXPECT_FALSE(parse_device("telnet:nohost", &form, &reason));
  // A result of 0 means that the reason starts with this text; the wording after it is left open.
  EXPECT_EQ(reason.rfind("telnet:nohost: expected", 0), 0u) << reason;
}

// Commands of every kind dropped between the data bytes, in any slicing: only the data
// comes out, and every request gets at most its one answer.
TEST(TelnetFilter, CommandsAnywhereInTheStreamNeverReachTheData) {
  uint32_t x = 99;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return static_cast<uint8_t>(x >> 24);
  };
  // The stream opens with WILL BINARY so that a CR NUL pair among the random data keeps its NUL.
  Bytes data, wire = {IAC, WILL, BINARY};
  for (int i = 0; i < 20000; ++i) {
    const uint8_t pick = next();
    // Of 256 picks, 8 give an option command, 4 a subnegotiation, 4 a one-byte command and 240
    // data, 64 of those FFh. The elements of a braced list are evaluated from left to right, so
    // the calls to next() keep a fixed order.
    if (pick < 8) {
      // Any option but BINARY, whose loss would bring back the CR NUL rule.
      wire.insert(wire.end(), {IAC, static_cast<uint8_t>(WILL + next() % 4), static_cast<uint8_t>(1 + next() % 255)});
    } else if (pick < 12) {
      wire.insert(wire.end(), {IAC, SB, next(), IAC, IAC, next(), 0x0D, IAC, SE});
    } else if (pick < 16) {
      // The range is F1h to F9h, just below SB at FAh, so none of these takes an option byte or
      // opens a subnegotiation.
      wire.insert(wire.end(), {IAC, static_cast<uint8_t>(0xF1 + next() % 9)});
    } else {
      const uint8_t b = pick < 80 ? IAC : next();
      data.push_back(b);
      wire.push_back(b);
      if (b == IAC) wire.push_back(IAC);
    }
  }
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{5000}}) {
    TelnetFilter f = fresh();
    EXPECT_EQ(decode(f, wire, piece), data) << "pieces of " << piece;
  }
}

// The monotonic clock is not affected by changes to the system time, so the deadlines below hold.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads until `want` bytes have come, the time is up or the read fails or meets the end. It can
// return more than `want`, since one read takes what is there, so an exact comparison also catches
// surplus bytes. The short poll keeps the deadline checked.
Bytes read_some(int fd, size_t want, int limit_ms) {
  Bytes got;
  const int64_t end = now_ms() + limit_ms;
  while (got.size() < want && now_ms() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    uint8_t buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

bool wait_until_drained(PosixSerialDriver& driver) {
  const int64_t end = now_ms() + 5000;
  while (driver.tx_pending() != 0) {
    if (now_ms() > end) return false;
    poll(nullptr, 0, 1);
  }
  return true;
}

// The driver with a +telnet line: the test plays a telnet server on the other socket.
TEST(TelnetFilter, DriverFiltersALineThatSpeaksTelnet) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  LinkIdentity link;
  PosixSerialDriver driver(link);
  std::string reason;
  ASSERT_TRUE(driver.open("fd:" + std::to_string(fds[0]) + "+TELNET", &reason)) << reason;
  EXPECT_TRUE(driver.speaks_telnet());
  EXPECT_TRUE(link.handed_over());

  // Data put before the peer has answered waits, but counts as pending.
  for (uint8_t b : {uint8_t{'h'}, IAC, uint8_t{'i'}}) ASSERT_TRUE(driver.put(b));
  EXPECT_GE(driver.tx_pending(), 3u);
  // The exact match also shows that none of the waiting data went out along with the offers.
  EXPECT_EQ(read_some(fds[1], kOffers.size(), 5000), kOffers);

  // DO BINARY releases the waiting data, ECHO_OPTION and NAWS each call for a refusal, and the
  // three data bytes lie between commands.
  const Bytes server = {IAC, DO, BINARY, IAC, WILL, ECHO_OPTION, IAC, SB, TTYPE, 1, IAC, SE, IAC, WILL, BINARY,
                        'o', IAC, IAC, 'k', IAC, DO, NAWS};
  ASSERT_EQ(write(fds[1], server.data(), server.size()), static_cast<ssize_t>(server.size()));
  Bytes data;
  const int64_t end = now_ms() + 5000;
  while (data.size() < 3 && now_ms() < end) {
    if (const std::optional<uint8_t> b = driver.get()) data.push_back(*b);
    poll(nullptr, 0, 1);
  }
  EXPECT_EQ(data, (Bytes{'o', IAC, 'k'}));
  EXPECT_TRUE(wait_until_drained(driver));
  // Both refusals go ahead of the data put earlier, which follows with its FFh doubled: 3 + 3 + 4
  // = 10 bytes.
  EXPECT_EQ(read_some(fds[1], 10, 5000), (Bytes{IAC, DONT, ECHO_OPTION, IAC, WONT, NAWS, 'h', IAC, IAC, 'i'}));
  // Closed before the descriptors, so that the driver does not work on one that is already gone.
  driver.close();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tandro
