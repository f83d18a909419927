// Lines that a BBS or a telnet program hands over: our telnet client against a packaged
// telnet server that runs a plain `tandro -Pstdio` as its program, the packaged telnet
// client carrying a `tandro -Pstdio` into our telnet door, and a door on a socket handed
// over as descriptor 3 whose caller hangs up in the middle of a file. The files are full of
// FFh (the telnet command byte), CR and NUL; each test is skipped, with the reason, when the
// program it needs is not installed (scripts/bootstrap installs them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

constexpr Millis kRunLimit(120000);
constexpr const char* kTelnetServer = "/usr/sbin/telnetd";
constexpr const char* kTelnetClient = "/usr/bin/telnet";

bool executable(const char* path) { return access(path, X_OK) == 0; }

std::string describe(const EndResult& r) {
  return r.status.describe() + "\n--- output ---\n" + r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0) +
         "\n--------------";
}

// Random bytes with every fourth one FFh and many CR and NUL.
std::string telnet_hostile(size_t size, uint64_t seed) {
  std::string bytes = random_bytes(size, seed);
  for (char& c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b < 64) c = '\xFF';
    else if (b < 80) c = '\r';
    else if (b < 88) c = '\0';
    else if (b < 96) c = '\n';
  }
  return bytes;
}

// A listening socket on 127.0.0.1 that accepts one connection, as a BBS or inetd does.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // The accepted socket (the caller closes it), or -1 when nobody came within `limit`.
  int accept_one(Millis limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

void expect_moved(const TandroEnd& from, const std::map<std::string, std::string>& received) {
  for (const auto& [name, contents] : from.outbox_files()) {
    const auto got = received.find(name);
    EXPECT_TRUE(got != received.end() && got->second == contents)
        << name << " from " << from.name() << " did not arrive whole ("
        << (got == received.end() ? std::string("missing") : std::to_string(got->second.size()) + " bytes") << ")";
  }
}

std::map<std::string, std::string> inbox_of(const TandroEnd& end) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(end.inbox(), ec)) out[entry.path().filename().string()] = read_file(entry.path());
  return out;
}

// Our client mode against the packaged telnet server, whose program is a plain tandro.
TEST(Telnet, OurClientAgainstAPackagedTelnetServer) {
  if (!executable(kTelnetServer)) GTEST_SKIP() << kTelnetServer << " is not installed (package inetutils-telnetd)";
  TempDir dir;
  TandroEnd client(dir.path(), "client"), served(dir.path(), "served");
  client.add_file("up.bin", telnet_hostile(300 << 10, 11));
  client.add_file("crlf.txt", std::string(2000, '\r') + std::string(2000, '\n') + std::string("\r\n\r\0\xFF\xFF", 6));
  served.add_file("down.bin", telnet_hostile(200 << 10, 12));

  // The server's program: tandro on the pty the server gives it, its plain lines on stderr.
  const fs::path wrapper = dir.path() / "served.sh";
  std::string script = "#!/bin/sh\ncd '" + served.dir().string() + "' || exit 99\n'" + tandro_binary() +
                       "' -Pstdio -NF '-U" + served.inbox().string() + "' '-LF" + served.log_path().string() + "'";
  for (const auto& [name, contents] : served.outbox_files()) script += " '" + (served.outbox() / name).string() + "'";
  script += " 2>'" + (served.dir() / "output.txt").string() + "'\necho $? > '" + (served.dir() / "exit_code").string() + "'\n";
  write_file(wrapper, script);
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);

  LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  std::string error;
  ASSERT_TRUE(client.start({"-Ptelnet:127.0.0.1:" + std::to_string(listener.port()), "-NF"}, &error)) << error;
  const int socket_fd = listener.accept_one(Millis(20000));
  ASSERT_GE(socket_fd, 0) << "our client never connected\n" << client.output();
  ChildProcess server;
  ChildProcess::Launch launch;
  launch.argv = {kTelnetServer, "-h", "-E", wrapper.string()};
  launch.output = dir.path() / "telnetd.txt";
  launch.env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C.UTF-8"};
  launch.line_fd = socket_fd;
  ASSERT_TRUE(server.start(launch, &error)) << error;
  ::close(socket_fd);

  const EndResult ours = client.finish(kRunLimit);
  const fs::path code_file = served.dir() / "exit_code";
  EXPECT_TRUE(wait_until([&] { return fs::exists(code_file) && !read_file(code_file).empty(); }, Millis(30000)));
  server.wait(Millis(10000));
  const std::string served_output = fs::exists(served.dir() / "output.txt") ? read_file(served.dir() / "output.txt") : "";
  EXPECT_TRUE(ours.status.exited && ours.status.code == 0) << describe(ours);
  EXPECT_EQ(fs::exists(code_file) ? read_file(code_file) : "none", "0\n")
      << "--- served output ---\n" << served_output.substr(served_output.size() > 3000 ? served_output.size() - 3000 : 0)
      << "\n--- telnetd ---\n" << read_file(dir.path() / "telnetd.txt");
  expect_moved(client, inbox_of(served));
  expect_moved(served, ours.received);
  EXPECT_NE(ours.output.find("Telnet: ON"), std::string::npos);
}

// The packaged telnet client, in binary mode, carries a plain tandro into our telnet door.
TEST(Telnet, PackagedTelnetClientCallsOurDoor) {
  if (!executable(kTelnetClient)) GTEST_SKIP() << kTelnetClient << " is not installed (package telnet)";
  TempDir dir;
  TandroEnd door(dir.path(), "door"), caller(dir.path(), "caller");
  door.add_file("door.bin", telnet_hostile(250 << 10, 21));
  caller.add_file("caller.bin", telnet_hostile(180 << 10, 22));
  caller.add_file("small.bin", std::string(100, '\xFF'));

  const int port = free_tcp_port();
  std::string error;
  ASSERT_TRUE(door.start({"-Plisten:" + std::to_string(port) + "+telnet", "-NF"}, &error)) << error;
  ASSERT_TRUE(wait_for_listener(port, door.process(), Millis(20000))) << door.output();

  // The caller's tandro and the telnet client joined by a socket pair: the client's
  // standard input and output are the caller's line.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_TRUE(caller.start({"-Pstdio", "-NF"}, &error, pair[0])) << error;
  ChildProcess client;
  ChildProcess::Launch launch;
  launch.argv = {kTelnetClient, "-8", "-E", "-L", "127.0.0.1", std::to_string(port)};
  launch.output = dir.path() / "telnet.txt";
  launch.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path().string(), "LANG=C.UTF-8", "TERM=dumb"};
  launch.line_fd = pair[1];
  ASSERT_TRUE(client.start(launch, &error)) << error;
  ::close(pair[0]);
  ::close(pair[1]);

  const EndResult rd = door.finish(kRunLimit);
  const EndResult rc = caller.finish(kRunLimit);
  client.wait(Millis(10000));
  EXPECT_TRUE(rd.status.exited && rd.status.code == 0) << describe(rd);
  EXPECT_TRUE(rc.status.exited && rc.status.code == 0) << describe(rc) << "\n--- telnet ---\n"
                                                       << read_file(dir.path() / "telnet.txt");
  expect_moved(door, rc.received);
  expect_moved(caller, rd.received);
}

// A door as a BBS runs it: the test accepts the caller and hands the socket over as
// descriptor 3. The caller is killed in the middle of its upload; the door must see the
// line gone, log the file as lost and end with 10 promptly.
class DoorHangUp : public ::testing::TestWithParam<const char*> {};

TEST_P(DoorHangUp, CallerHangsUpMidFile) {
  const std::string modifier = GetParam();
  TempDir dir;
  TandroEnd door(dir.path(), "door"), caller(dir.path(), "caller");
  caller.add_file("upload.bin", random_bytes(48u << 20, 31));

  LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  std::string error;
  ASSERT_TRUE(caller.start({"-Ptcp:127.0.0.1:" + std::to_string(listener.port()) + modifier, "-NF"}, &error)) << error;
  const int socket_fd = listener.accept_one(Millis(20000));
  ASSERT_GE(socket_fd, 0) << caller.output();
  ASSERT_TRUE(door.start({"-Pfd:3" + modifier, "-NF"}, &error, -1, socket_fd)) << error;
  ::close(socket_fd);

  ASSERT_TRUE(door.wait_for_output("Block 20 (", Millis(60000))) << door.output();
  caller.send_signal(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  const EndResult rd = door.finish(kRunLimit);
  const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - killed);
  caller.finish(Millis(10000));
  EXPECT_TRUE(rd.status.exited && rd.status.code == 10) << describe(rd);
  EXPECT_LT(took.count(), 5000) << "the door took " << took.count() << " ms to see the caller gone";
  EXPECT_NE(rd.output.find("Carrier Lost!"), std::string::npos) << describe(rd);
  EXPECT_EQ(rd.log.rfind("L ", 0), 0u) << "the log does not record the lost upload:\n" << rd.log;
  EXPECT_NE(rd.log.find("upload.bin"), std::string::npos) << rd.log;
}

INSTANTIATE_TEST_SUITE_P(Forms, DoorHangUp, ::testing::Values("", "+telnet"),
                         [](const auto& info) { return std::string(info.param[0] ? "Telnet" : "Plain"); });

}  // namespace
}  // namespace tandro::e2e
