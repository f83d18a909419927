// The real program against hostile conditions it cannot be shielded from in-process: a
// download directory it may not write (run as an unprivileged user), a file that shrinks
// while it is sent, and a terminal (tmux) that a remote tries to drive through every place
// the program shows remote text. Outcomes only, with generous limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <thread>

#include "e2e/harness.h"
#include "wire/frame.h"
#include "wire/file_header.h"
#include "wire/ready_packet.h"
#include "sim/hostile_peer.h"

namespace tandro::e2e {
namespace {

constexpr Millis kStartLimit(10000);
constexpr Millis kRunLimit(120000);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string describe(const EndResult& r) {
  return r.status.describe() + "\n--- output ---\n" + r.output + "\n--------------";
}

// Every entry under `dir` with its size, as one text (for before/after comparisons).
std::string listing(const fs::path& dir, const std::string& except) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename() == except) continue;
    std::error_code ec;
    out += e.path().string() + " " + std::to_string(e.is_regular_file() ? fs::file_size(e.path(), ec) : 0) + "\n";
  }
  return out;
}

// A download directory the receiving user may not write is an error at start-up: one line
// naming it on standard error and exit code 1, before the port is opened (no listener ever
// appears), and nothing is created anywhere. Permission bits do not bind root, so the
// receiver runs as nobody through setpriv.
TEST(HostileE2e, ReadOnlyDownloadDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the receiver as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  TempDir root;
  fs::permissions(root.path(), fs::perms(0755));
  TandroEnd b(root.path(), "b");
  fs::permissions(b.inbox(), fs::perms(0555));
  const std::string before = listing(b.dir(), "output.txt");

  const int port = free_tcp_port();
  ChildProcess receiver;
  ChildProcess::Launch launch;
  launch.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tandro_binary(),
               "-Plisten:" + std::to_string(port), "-NF", "-U" + b.inbox().string(), "-LF" + b.log_path().string()};
  launch.cwd = b.dir();
  launch.output = b.dir() / "output.txt";
  launch.env = {"PATH=/usr/bin:/bin", "HOME=" + b.dir().string(), "LANG=C.UTF-8", "TERM=dumb"};
  std::string error;
  ASSERT_TRUE(receiver.start(launch, &error)) << error;
  const ExitStatus rb = receiver.wait(kStartLimit);
  const std::string b_output = read_file(b.dir() / "output.txt");
  EXPECT_TRUE(rb.exited && rb.code == 1) << rb.describe() << "\n" << b_output;
  EXPECT_EQ(b_output, "tandro: download directory (-U) '" + b.inbox().string() + "': Permission denied\n");
  EXPECT_EQ(listing(b.dir(), "output.txt"), before) << "the receiver created or changed something";
}

// A file that shrinks while it is sent is sent again as it now is, or not at all; the
// receiver never keeps a mixture of the two under a complete log line.
TEST(HostileE2e, SourceFileShrinksWhileItIsSent) {
  TempDir root;
  TandroEnd a(root.path(), "a");
  TandroEnd b(root.path(), "b");
  const std::string original = random_bytes(200000, 8);
  a.add_file("shrink.bin", original);
  Nullmodem line;
  LineSettings settings;
  settings.bps = 57600;
  std::string error;
  ASSERT_TRUE(line.start(settings, root.path(), &error)) << error;
  ASSERT_TRUE(a.start({"-P" + line.pty_a(), "-NF"}, &error)) << error;
  ASSERT_TRUE(b.start({"-P" + line.pty_b(), "-NF"}, &error)) << error;
  // Some blocks have gone (at about 5.7 KB/s; the whole file would take 35 s) when the file
  // is cut to 12000 bytes.
  std::this_thread::sleep_for(Millis(3000));
  fs::resize_file(a.outbox() / "shrink.bin", 12000);
  const EndResult ra = a.finish(kRunLimit);
  const EndResult rb = b.finish(kRunLimit);
  line.stop();
  EXPECT_TRUE(ra.status.exited) << describe(ra);
  EXPECT_TRUE(rb.status.exited) << describe(rb);
  const std::string now = original.substr(0, 12000);
  const auto got = rb.received.find("shrink.bin");
  if (got != rb.received.end()) {
    EXPECT_TRUE(got->second == now) << got->second.size() << " bytes kept\n" << describe(rb);
  }
  // A complete line in the receiver's log stands for exactly the file as it now is.
  if (contains(rb.log, "H ")) {
    ASSERT_NE(got, rb.received.end());
    EXPECT_TRUE(contains(rb.log, "H  12000 ")) << rb.log;
  }
  EXPECT_TRUE(contains(ra.output, "Read failure") || contains(ra.output, "Restarting")) << describe(ra);
}

// ---- the terminal, in tmux ----

// One end of a TCP connection, speaking just enough of the protocol.
class SocketPeer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) {}
  ~SocketPeer() { ::close(fd_); }
  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  void frame(char code, const std::vector<uint8_t>& payload) {
    const auto f = encode_frame(static_cast<uint8_t>(code), payload.data(), payload.size(), false);
    send(std::string(f.begin(), f.end()));
  }
  void ready(uint8_t flags1, const std::string& version) {
    ReadyPacket r;
    std::memcpy(r.version.data(), version.data(), std::min(version.size(), r.version.size()));
    r.ack_window = 8;
    r.block_size = 1024;
    r.flags1 = flags1;
    const auto b = r.encode();
    frame('Q', std::vector<uint8_t>(b.begin(), b.end()));
    send("\r");
  }
  void header(const std::string& name, uint8_t number) {
    FileHeader h;
    std::memcpy(h.name.data(), name.data(), std::min<size_t>(name.size(), kFileNameField - 1));
    h.size = 100;
    h.block_size = 1024;
    h.block_count = 1;
    h.file_number = number;
    const auto b = h.encode();
    frame('O', std::vector<uint8_t>(b.begin(), b.end()));
  }
  // Reads what has come for `period`, keeping it.
  void drain(Millis period) {
    const auto until = std::chrono::steady_clock::now() + period;
    for (;;) {
      const auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      received.append(buf, static_cast<size_t>(n));
    }
  }
  std::string received;

 private:
  int fd_;
};

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The escape sequences in a capture-pane -e text other than the SGR attribute changes
// (ESC [ digits and semicolons m) that tmux writes itself.
std::string foreign_escapes(const std::string& capture) {
  std::string found;
  for (size_t at = capture.find('\x1b'); at != std::string::npos; at = capture.find('\x1b', at + 1)) {
    size_t end = at + 1;
    bool sgr = end < capture.size() && capture[end] == '[';
    if (sgr) {
      ++end;
      while (end < capture.size() && (std::isdigit(static_cast<unsigned char>(capture[end])) || capture[end] == ';')) ++end;
      sgr = end < capture.size() && capture[end] == 'm';
    }
    if (!sgr) found += "[" + capture.substr(at + 1, 12) + "] ";
  }
  return found;
}

TEST(HostileE2e, RemoteTextCannotDriveTheTerminal) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir root;
  const std::string server = "tandro-e2e-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + server + " -f /dev/null ";

  // The test is the remote: it listens, the program in the pane connects.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_EQ(listen(listener, 1), 0);
  const int port = ntohs(address.sin_port);

  const std::string command = "cd " + root.path().string() + " && TERM=xterm-256color LANG=C.UTF-8 " +
                              tandro_binary() + " -Ptcp:127.0.0.1:" + std::to_string(port) +
                              " -LFdsz.log; echo EXITED $?; sleep 600";
  run_command(tmux + "new-session -d -s t -x 80 -y 25 '" + command + "'");
  run_command(tmux + "select-pane -t t -T untouched-title");
  const std::string title_before = run_command(tmux + "display -p -t t '#{pane_title}'");

  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << run_command(tmux + "capture-pane -p -t t");
  SocketPeer peer(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ::close(listener);

  peer.send("\rTD*");
  peer.ready(0x00, "Tandro 1.13\xE0");
  peer.ready(0x80, "Tandro 1.13\xE0");
  peer.drain(Millis(300));
  uint8_t number = 1;
  std::string captures;
  for (const std::string& attack : sim::terminal_attacks()) {
    peer.ready(0x80, "V " + attack);
    peer.header(attack, number++);
    peer.frame('C', {});
    std::string chat = attack.substr(0, 77);
    std::vector<uint8_t> text(chat.begin(), chat.end());
    text.push_back(0);
    peer.frame('H', text);
    peer.drain(Millis(60));
    if (number % 8 == 0) captures += run_command(tmux + "capture-pane -p -e -t t");
  }
  peer.drain(Millis(500));
  captures += run_command(tmux + "capture-pane -p -e -t t");
  const std::string title_after = run_command(tmux + "display -p -t t '#{pane_title}'");

  peer.frame('Z', {});
  peer.drain(Millis(1500));
  peer.send(std::string(7, '\x18'));
  ASSERT_TRUE(wait_until([&] { return contains(run_command(tmux + "capture-pane -p -t t"), "EXITED"); },
                         Millis(20000)));
  const std::string final_screen = run_command(tmux + "capture-pane -p -t t");
  run_command(tmux + "kill-server");

  EXPECT_NE(captures.find("Refused file name '^["), std::string::npos) << "the attacks were not shown:\n" << captures;
  EXPECT_EQ(foreign_escapes(captures), "");
  EXPECT_EQ(title_after, title_before);
  // A terminal that answered a report request would have typed the answer into the chat.
  for (size_t at = peer.received.find("\x02H"); at != std::string::npos; at = peer.received.find("\x02H", at + 1)) {
    ADD_FAILURE() << "the program sent chat text: " << peer.received.substr(at, 40);
  }
  EXPECT_TRUE(contains(final_screen, "EXITED 4")) << final_screen;
}

}  // namespace
}  // namespace tandro::e2e
