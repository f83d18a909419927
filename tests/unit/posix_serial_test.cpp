// The real serial driver over a pty pair, socket pairs and TCP loopback.
#include "platform/posix_serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/link_identity.h"
#include "platform/signals.h"

namespace tandro {
namespace {

// Runs PosixSerialDriver against real kernel objects: a pseudo-terminal, a socket pair, a loopback
// TCP connection or standard input and output. The driver opens one end through its device string
// while the test plays the other end on a plain descriptor. Bulk data comes from a seeded
// generator and is compared whole after the transfer, and the shared wait helpers stop at a
// deadline on the monotonic clock, so a stalled line fails a test instead of hanging it. The
// LinkIdentity handed to a driver is checked along with it: known once the line is open, forgotten
// after close.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A pty whose slave the driver opens by name; the test plays the other end on the master.
struct Pty {
  Pty() {
    // Non-blocking, because play_peer offers up to 4096 bytes whenever the master is writable and
    // must get a short count back rather than stall while its reading waits.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    // The slave can't be opened until it is unlocked, so this has to come before anyone uses
    // slave_path.
    EXPECT_EQ(unlockpt(master), 0);
    slave_path = ptsname(master);
  }
  ~Pty() { close_master(); }
  void close_master() {
    if (master >= 0) ::close(master);
    // Marks the descriptor as gone, so the destructor does not close the number again after a test
    // has closed it early; by then the number could belong to something else.
    master = -1;
  }
  int master = -1;
  std::string slave_path;
};

// fds[0] goes to the driver as an "fd:N" device and fds[1] is the test's end. The pair owns both
// descriptors, and -1 marks one that is already closed.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::string ours() const { return "fd:" + std::to_string(fds[0]); }
  int peer() const { return fds[1]; }
  void close_peer() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// A linear congruential generator modulo 2^32 that gives the top byte of each state. Seed 1 makes
// the first state 1015568748, so the first byte is 60. The same seed repeats the same bytes, and
// different seeds for the two directions make a mixed-up stream visible.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed;
  for (uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// Polls the driver as a waiting loop would until `done` or a generous limit.
template <typename Done>
bool drive_until(PosixSerialDriver& driver, Done done, int limit_ms = 10000) {
  const int64_t end = now_ms() + limit_ms;
  while (!done()) {
    // The deadline is looked at only after done() has failed, so a condition that already holds
    // succeeds whatever the limit.
    if (now_ms() > end) return false;
    driver.rx_available();
    driver.tx_pending();
    // With no descriptors, poll is just a one-millisecond sleep that keeps the loop from spinning.
    poll(nullptr, 0, 1);
  }
  return true;
}

// The other end: writes `out` to fd and reads `expect_in` bytes back, both at once.
void play_peer(int fd, const std::vector<uint8_t>& out, size_t expect_in, std::vector<uint8_t>* in) {
  size_t sent = 0;
  // Running out of time is not reported here; the caller notices because `in` or the driver's side
  // comes up short.
  const int64_t end = now_ms() + 20000;
  uint8_t buffer[8192];
  while ((sent < out.size() || in->size() < expect_in) && now_ms() < end) {
    // POLLOUT is asked for only while bytes remain. A writable descriptor would otherwise wake
    // poll at once each round and turn the wait for input into a busy loop.
    pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    poll(&p, 1, 10);
    if (p.revents & POLLOUT) {
      // At most 4096 bytes go out per round, so reading gets its turn. A failed write leaves
      // `sent` alone and the same bytes are offered again.
      const ssize_t n = write(fd, out.data() + sent, std::min<size_t>(out.size() - sent, 4096));
      if (n > 0) sent += static_cast<size_t>(n);
    }
    if (p.revents & POLLIN) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) in->insert(in->end(), buffer, buffer + n);
    }
    // Tested after the read, so a chunk that arrives together with the hang-up is still collected.
    if (p.revents & (POLLHUP | POLLERR)) break;
  }
}

// Sends `out` through the driver while collecting what arrives, one byte per call, as the
// program does; true when everything went both ways in time.
bool exchange(PosixSerialDriver& driver, const std::vector<uint8_t>& out, size_t expect_in,
              std::vector<uint8_t>* in) {
  // Index of the next byte to send. It moves only when put() accepts the byte, so a refused byte
  // is offered again in the next round.
  size_t sent = 0;
  return drive_until(driver, [&] {
    while (sent < out.size() && driver.put(out[sent])) ++sent;
    while (const std::optional<uint8_t> b = driver.get()) in->push_back(*b);
    // Having handed over the last byte is not enough: tx_pending() must reach 0 too. Surplus input
    // also ends the wait and then fails the caller's comparison.
    return sent == out.size() && in->size() >= expect_in && driver.tx_pending() == 0;
  }, 30000);
}

// Binding to port 0 lets the kernel choose a port, which getsockname then reads back. The socket
// never listens and is closed again, so the number can serve as a port to listen on later or as
// one that refuses connections.
int free_tcp_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// Unlike free_tcp_port, this leaves the socket listening, and the caller must close it. The kernel
// completes a connection from the backlog on its own, so one thread can connect first and accept
// afterwards.
int listen_on_loopback(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(s, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return s;
}

TEST(PosixSerial, PtyCarriesAMegabyteBothWaysWithoutLoss) {
  // Declared before the driver and so destroyed after it; the terminal outlives the driver using
  // it.
  Pty pty;
  LinkIdentity link;
  PosixSerialDriver driver(link);
  std::string reason;
  ASSERT_TRUE(driver.open(pty.slave_path, &reason)) << reason;
  EXPECT_TRUE(link.known());

  const std::vector<uint8_t> ours = pattern(1 << 20, 1);
  const std::vector<uint8_t> theirs = pattern(1 << 20, 2);
  std::vector<uint8_t> at_peer, at_driver;
  // The peer needs its own thread: each direction carries 1048576 bytes, and both ends have to
  // keep reading for the other to go on writing. at_peer may be looked at only after the join.
  std::thread peer([&] { play_peer(pty.master, theirs, ours.size(), &at_peer); });
  EXPECT_TRUE(exchange(driver, ours, theirs.size(), &at_driver));
  peer.join();
  EXPECT_TRUE(at_peer == ours);
  EXPECT_TRUE(at_driver == theirs);
  EXPECT_TRUE(driver.status().carrier);
  EXPECT_FALSE(driver.status().hung_up);
}

TEST(PosixSerial, FullReceiveRingHoldsTheSenderBackAndLosesNothing) {
  SocketPair pair;
  LinkIdentity link;
  PosixSerialDriver driver(link);
  std::string reason;
  ASSERT_TRUE(driver.open(pair.ours(), &reason)) << reason;
  // Writer and reader share this thread, so a blocking write to a full socket would never return.
  fcntl(pair.peer(), F_SETFL, O_NONBLOCK);

  // Offer far more than the ring and the kernel can hold while nobody reads.
  const std::vector<uint8_t> data = pattern(4 << 20, 3);
  size_t written = 0;
  // Calling rx_available() each round lets the driver take in bytes until its count stands at
  // kMaxCount. After that the socket's own buffer fills up and write stops accepting data.
  for (int round = 0; round < 200; ++round) {
    const ssize_t n = write(pair.peer(), data.data() + written, data.size() - written);
    if (n > 0) written += static_cast<size_t>(n);
    EXPECT_LE(driver.rx_available(), PosixSerialDriver::kMaxCount);
  }
  EXPECT_EQ(driver.rx_available(), PosixSerialDriver::kMaxCount);
  ASSERT_LT(written, data.size()) << "the writer was never held back";

  std::vector<uint8_t> received;
  ASSERT_TRUE(drive_until(driver, [&] {
    while (const std::optional<uint8_t> b = driver.get()) received.push_back(*b);
    // The rest of the data goes in while the ring is being emptied, so the stream crosses the full
    // state and the recovery from it; the final comparison would show a byte lost or repeated at
    // that point.
    if (written < data.size()) {
      const ssize_t n = write(pair.peer(), data.data() + written, data.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
    }
    return received.size() == data.size();
  }));
  EXPECT_TRUE(received == data);
}

TEST(PosixSerial, TcpListenAndConnectTalk) {
  const int port = free_tcp_port();
  LinkIdentity link_a, link_b;
  PosixSerialDriver listener(link_a), caller(link_b);
  std::string reason_a, reason_b;
  bool listened = false;
  // The listening open gets its own thread so that this one can make the call it waits for.
  std::thread accept_thread([&] { listened = listener.open("listen:" + std::to_string(port), &reason_a); });
  bool connected = false;
  // The listener may not be ready on the first try, so a refused call is repeated up to 200 times
  // with 10 ms between, about two seconds of pauses.
  for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
    connected = caller.open("tcp:localhost:" + std::to_string(port), &reason_b);
    if (!connected) poll(nullptr, 0, 10);
  }
  // The join comes before the assertions because they return early on failure, and destroying a
  // thread that is still joinable ends the program. It also makes `listened` and reason_a readable
  // here.
  accept_thread.join();
  ASSERT_TRUE(connected) << reason_b;
  ASSERT_TRUE(listened) << reason_a;
  EXPECT_EQ(caller.speed_bps(), PosixSerialDriver::kSocketSpeedBps);

  const std::vector<uint8_t> hello = pattern(100000, 4);
  std::vector<uint8_t> got;
  size_t sent = 0;
  // drive_until polls only the caller; the listener is served by the get() calls inside the
  // condition.
  ASSERT_TRUE(drive_until(caller, [&] {
    while (sent < hello.size() && caller.put(hello[sent])) ++sent;
    caller.tx_pending();
    while (const std::optional<uint8_t> b = listener.get()) got.push_back(*b);
    return got.size() == hello.size();
  }));
  EXPECT_TRUE(got == hello);
}

// Each form of hang-up latches carrier loss; afterwards the line takes and drops bytes.
TEST(PosixSerial, EveryFormOfHangUpLatchesCarrierLoss) {
  struct Case {
    const char* name;
    std::function<void(PosixSerialDriver&, LinkIdentity&)> run;
  };
  // Waits for the carrier to drop, then checks that the loss is latched with a reason.
  const auto expect_dead = [](PosixSerialDriver& driver, const char* name) {
    EXPECT_TRUE(drive_until(driver, [&] { return !driver.status().carrier; }, 5000)) << name;
    EXPECT_FALSE(driver.status().carrier) << name;
    EXPECT_TRUE(driver.status().hung_up) << name;
    EXPECT_FALSE(driver.hangup_reason().empty()) << name;
    // Every put must succeed on the dead line, and tx_pending() at 0 afterwards shows that nothing
    // was queued. A program waiting for room or for its output to drain would otherwise wait
    // forever.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(driver.put(0x55)) << name;
    EXPECT_EQ(driver.tx_pending(), 0u) << name;
  };
  const std::vector<Case> cases = {
      {"pty master closed",
       [&](PosixSerialDriver& driver, LinkIdentity&) {
         Pty pty;
         std::string reason;
         ASSERT_TRUE(driver.open(pty.slave_path, &reason)) << reason;
         pty.close_master();
         expect_dead(driver, "pty");
       }},
      {"socket end of file",
       [&](PosixSerialDriver& driver, LinkIdentity&) {
         SocketPair pair;
         std::string reason;
         ASSERT_TRUE(driver.open(pair.ours(), &reason)) << reason;
         pair.close_peer();
         expect_dead(driver, "eof");
       }},
      {"connection reset",
       [&](PosixSerialDriver& driver, LinkIdentity&) {
         int port = 0;
         const int server = listen_on_loopback(&port);
         std::string reason;
         ASSERT_TRUE(driver.open("tcp:127.0.0.1:" + std::to_string(port), &reason)) << reason;
         const int peer = accept(server, nullptr, nullptr);
         ASSERT_GE(peer, 0);
         // Lingering switched on with a time of zero makes close() send a reset instead of an
         // orderly end of stream, which separates this case from the end-of-file one.
         const linger abort_now{1, 0};
         setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
         ::close(peer);
         ::close(server);
         expect_dead(driver, "reset");
       }},
      {"SIGHUP",
       [&](PosixSerialDriver& driver, LinkIdentity&) {
         signals::install();
         SocketPair pair;
         std::string reason;
         ASSERT_TRUE(driver.open(pair.ours(), &reason)) << reason;
         EXPECT_TRUE(driver.status().carrier);
         // The handler must be installed by now, since the default action of SIGHUP would end the
         // test program. The socket itself stays healthy, so the signal alone has to cause the
         // loss.
         raise(SIGHUP);
         expect_dead(driver, "sighup");
         EXPECT_EQ(driver.hangup_reason(), "SIGHUP");
       }},
  };
  for (const Case& c : cases) {
    LinkIdentity link;
    PosixSerialDriver driver(link);
    c.run(driver, link);
    driver.close();
    // Closing after a hang-up must still make the identity forget the line.
    EXPECT_FALSE(link.known()) << c.name;
  }
}

TEST(PosixSerial, OpenFailuresGiveOneLineNamingTheDevice) {
  const int closed_port = free_tcp_port();
  const std::string refused = "tcp:127.0.0.1:" + std::to_string(closed_port);
  struct Case {
    std::string device;
    std::string expect;
  };
  // Malformed names are answered with the form that was expected; 99999 counts as malformed
  // because ports end at 65535. The other rows get as far as trying the device and report why it
  // failed.
  const std::vector<Case> cases = {
      {"/nonexistent/ttyS9", "No such file or directory"},
      {"/etc/hostname", "not a terminal"},
      {refused, "Connection refused"},
      {"fd:987", "Bad file descriptor"},
      {"fd:x1", "expected fd:N"},
      {"tcp:nohost", "expected tcp:HOST:PORT"},
      {"tcp:host:99999", "expected tcp:HOST:PORT"},
      {"telnet:nohost", "expected telnet:HOST:PORT"},
      {"listen:port", "expected listen:[ADDR:]PORT"},
      {"listen:203.0.113.7:4000", "Cannot assign requested address"},
  };
  for (const Case& c : cases) {
    LinkIdentity link;
    PosixSerialDriver driver(link);
    std::string reason;
    const int64_t start = now_ms();
    EXPECT_FALSE(driver.open(c.device, &reason)) << c.device;
    // No failure may turn into a long wait; a listen on an address this host lacks must fail at
    // once instead of waiting for a caller.
    EXPECT_LT(now_ms() - start, 5000) << c.device;
    // rfind with position 0 can match only at the start, so this is a test that the reason begins
    // with the device name.
    EXPECT_EQ(reason.rfind(c.device, 0), 0u) << reason;
    EXPECT_NE(reason.find(c.expect), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_FALSE(driver.is_open());
    EXPECT_FALSE(link.known());
  }
}

TEST(PosixSerial, ASecondDriverCannotTakeAnOpenPort) {
  Pty pty;
  LinkIdentity link;
  PosixSerialDriver first(link), second(link);
  std::string reason;
  ASSERT_TRUE(first.open(pty.slave_path, &reason)) << reason;
  // The same name opened a moment ago and `first` still holds it, so the refusal comes from the
  // port being in use.
  EXPECT_FALSE(second.open(pty.slave_path, &reason));
  EXPECT_NE(reason.find(pty.slave_path), std::string::npos) << reason;
}

TEST(PosixSerial, CloseRestoresTerminalSettingsAndFlags) {
  Pty pty;
  // An inherited, blocking descriptor of the slave, as a terminal program would hand over.
  const int slave = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal must start in line mode, or finding the old settings after close would prove
  // nothing.
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  const int flags_before = fcntl(slave, F_GETFL);

  LinkIdentity link;
  PosixSerialDriver driver(link);
  std::string reason;
  ASSERT_TRUE(driver.open("fd:" + std::to_string(slave), &reason)) << reason;
  termios during{};
  tcgetattr(slave, &during);
  // Without line assembly, echo and signal characters, bytes such as 0x03 pass as data. CLOCAL
  // below makes the terminal ignore its modem control lines.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_NE(during.c_cflag & CLOCAL, 0u);
  EXPECT_NE(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
  driver.set_flow_mask(0xFB);
  tcgetattr(slave, &during);
  EXPECT_NE(during.c_iflag & IXON, 0u);
  EXPECT_NE(during.c_iflag & IXOFF, 0u);
  EXPECT_TRUE(driver.set_speed(9600));
  EXPECT_EQ(driver.speed_bps(), 9600);
  // Speeds between the classic rates, and a later change of the other settings keeps them.
  EXPECT_TRUE(driver.set_speed(250000));
  driver.set_flow_mask(0);
  EXPECT_EQ(driver.speed_bps(), 250000);
  EXPECT_TRUE(driver.set_speed(4000000));
  EXPECT_EQ(driver.speed_bps(), 4000000);
  // The limit is inclusive: 4000000 was accepted and one more is not. Neither this refusal nor the
  // one for 0 may disturb the speed in force.
  EXPECT_FALSE(driver.set_speed(4000001));
  EXPECT_EQ(driver.speed_error(), "above 4000000 bps");
  EXPECT_FALSE(driver.set_speed(0));
  EXPECT_EQ(driver.speed_bps(), 4000000);
  // A pty has no modem lines: both read as present, and RTS changes are ignored.
  driver.set_rts(false);
  EXPECT_TRUE(driver.status().carrier);
  EXPECT_TRUE(driver.status().clear_to_send);

  driver.close();
  // The second close must do nothing: no error, and no change to what the first one restored.
  driver.close();
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  // Status flags belong to the open file description, which whoever handed over the descriptor may
  // share, so a leftover O_NONBLOCK would change how their reads behave.
  EXPECT_EQ(fcntl(slave, F_GETFL), flags_before);
  EXPECT_GE(fcntl(slave, F_GETFD), 0) << "an inherited descriptor stays open";
  ::close(slave);
}

TEST(PosixSerial, StdioFormUsesStandardInputAndOutput) {
  SocketPair in_pair, out_pair;
  std::fflush(nullptr);  // the child must not repeat buffered test output
  // The driver takes over descriptors 0 and 1, which the test runner needs itself, so it runs in a
  // child process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(in_pair.fds[0], 0);
    dup2(out_pair.fds[0], 1);
    LinkIdentity link;
    PosixSerialDriver driver(link);
    std::string reason;
    // Exit code 2 means the open or the identity check failed, and 3 below means the wrong text
    // arrived. _exit skips the exit handlers and stream buffers inherited from the parent.
    if (!driver.open("stdio", &reason) || !link.is_link(0) || !link.is_link(1)) _exit(2);
    std::string got;
    const int64_t end = now_ms() + 10000;
    while (got.size() < 4 && now_ms() < end) {
      if (const std::optional<uint8_t> b = driver.get()) got.push_back(static_cast<char>(*b));
      poll(nullptr, 0, 1);
    }
    // Nothing waits between the last put and close, so the parent gets "pong" only if closing
    // doesn't discard bytes still queued.
    for (char c : std::string("pong")) driver.put(static_cast<uint8_t>(c));
    driver.close();
    _exit(got == "ping" ? 0 : 3);
  }
  ASSERT_EQ(write(in_pair.peer(), "ping", 4), 4);
  // One byte more than is ever read and zeroed throughout, so even a partial reply is a terminated
  // string.
  char reply[5] = {};
  size_t have = 0;
  // The parent keeps its own copy of the child's end, so a child that dies early causes no end of
  // file here; the deadline ends the wait.
  const int64_t end = now_ms() + 10000;
  while (have < 4 && now_ms() < end) {
    pollfd p{out_pair.peer(), POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(out_pair.peer(), reply + have, 4 - have);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(reply, "pong");
}

TEST(LinkIdentity, SeesTheSameTerminalAndSocketThroughOtherDescriptors) {
  Pty pty;
  // Two separate opens of one terminal share neither number nor file description, so the identity
  // has to recognise the device itself. For the socket, a dup plays that part.
  const int a = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  const int b = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  SocketPair pair;
  const int copy = dup(pair.fds[0]);
  LinkIdentity link;
  int heard = 0;
  link.add_listener([&] { ++heard; });
  EXPECT_FALSE(link.is_link(a));
  link.set_link(a, a);
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(link.is_link(b));
  EXPECT_FALSE(link.is_link(pair.fds[0]));
  link.set_link(pair.fds[0], pair.fds[0]);
  EXPECT_TRUE(link.is_link(copy));
  // The far end of the pair is a different socket and must not pass for the line. The terminal no
  // longer counts either, because setting a new link replaces the old one.
  EXPECT_FALSE(link.is_link(pair.fds[1]));
  EXPECT_FALSE(link.is_link(b));

  // Closed, the line is still the caller's (a host goes on using what it handed us), but a
  // number the line had may now name something else.
  link.clear();
  EXPECT_FALSE(link.known());
  EXPECT_TRUE(link.is_link(copy));
  const int null_fd = ::open("/dev/null", O_RDWR);
  // dup2 closes the socket's old number and reuses it in one step, while `copy` keeps the socket
  // itself alive.
  ASSERT_EQ(dup2(null_fd, pair.fds[0]), pair.fds[0]);  // the line's number, now /dev/null
  ::close(null_fd);
  EXPECT_FALSE(link.is_link(pair.fds[0]));
  ::close(a);
  ::close(b);
  ::close(copy);
}

}  // namespace
}  // namespace tandro
