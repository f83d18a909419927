// The real program sending files both ways with the options that change what goes on the
// wire, over TCP loopback and over the line emulator. Outcomes only: every file arrives
// whole and stamped with the sender's time, both transfer logs hold a line per file, and
// both ends finish with exit code 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

constexpr Millis kStartLimit(10000);
constexpr Millis kRunLimit(120000);

std::string describe(const EndResult& r) {
  return r.status.describe() + "\n--- output ---\n" + r.output + "\n--------------";
}

// Counts the lines whose first character is `letter`, case-sensitively, so 'h' and 'H' are
// separate counts. In "h 1\nH 2\n" the scan looks at offsets 0 and 4, then stops at 8, the end of
// the log.
size_t lines_starting(const std::string& log, char letter) {
  size_t n = 0;
  for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    if (log[at] == letter) ++n;
    // Without this break an unterminated last line would loop forever: find gives npos, and npos +
    // 1 wraps to 0, the start of the log.
    if (log.find('\n', at) == std::string::npos) break;
  }
  return n;
}

struct Exchange {
  // Must stay declared before `a` and `b`: members are initialized in declaration order, and both
  // ends are built from `root`.
  fs::path root;
  TandroEnd a{root, "a"}, b{root, "b"};

  explicit Exchange(const fs::path& dir) : root(dir) {
    a.add_file("a-data.bin", random_bytes(150 << 10, 1));
    a.add_file("a-small.bin", random_bytes(777, 2));
    // An empty file still has to turn up in the other end's received files; `check` does not take
    // its absence for empty contents.
    a.add_file("a-empty.dat", "");
    b.add_file("b-data.bin", random_bytes(90 << 10, 3));
    b.add_file("b-esc.bin", std::string(3000, '\x1E') + std::string(3000, '\x18'));
  }

  // Takes both results because each direction needs both: the sender's log is searched for 'h',
  // the receiver's for 'H'. With three files from `a` and two from `b`, `a` must log three 'h' and
  // two 'H'.
  void check(const EndResult& ra, const EndResult& rb) const {
    for (const auto& [from, to, rto, rfrom] :
         {std::tuple{&a, &b, &rb, &ra}, std::tuple{&b, &a, &ra, &rb}}) {
      for (const auto& [name, contents] : from->outbox_files()) {
        // A missing file fails the expectation here, and the end test keeps the iterator from
        // being dereferenced.
        const auto got = rto->received.find(name);
        EXPECT_TRUE(got != rto->received.end() && got->second == contents)
            << name << " from " << from->name() << " did not arrive whole\n"
            << rto->status.describe();
      }
      EXPECT_TRUE(rto->status.exited && rto->status.code == 0) << describe(*rto);
      EXPECT_EQ(lines_starting(rfrom->log, 'h'), from->outbox_files().size()) << rfrom->log;
      EXPECT_EQ(lines_starting(rto->log, 'H'), from->outbox_files().size()) << rto->log;
      for (const auto& [name, contents] : from->outbox_files()) {
        struct stat sent {}, got {};
        // A failed stat leaves `check` at once, so the remaining files and the other direction go
        // unchecked.
        ASSERT_EQ(stat((from->outbox() / name).c_str(), &sent), 0);
        ASSERT_EQ(stat((to->inbox() / name).c_str(), &got), 0) << name;
        // The header carries the time in two-second steps.
        EXPECT_EQ(got.st_mtime, sent.st_mtime - sent.st_mtime % 2) << name;
      }
    }
  }
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(TransferE2e, WireOptionsOverTcp) {
  const std::vector<std::vector<std::string>> cases = {
      {"-S4096", "-NM"}, {"-A"}, {"-W1", "-S256"}, {"-NC", "-NM", "-W3"}};
  for (const auto& options : cases) {
    SCOPED_TRACE(testing::PrintToString(options));
    TempDir dir;
    Exchange x(dir.path());
    std::string error;
    const int port = free_tcp_port();
    ASSERT_TRUE(x.a.start(with({"-Plisten:" + std::to_string(port), "-NF"}, options), &error)) << error;
    // `b` connects to this port, so it starts only once `a` is listening.
    ASSERT_TRUE(wait_for_listener(port, x.a.process(), kStartLimit)) << describe(x.a.finish(Millis(2000)));
    ASSERT_TRUE(x.b.start(with({"-Ptcp:127.0.0.1:" + std::to_string(port), "-NF"}, options), &error)) << error;
    const EndResult ra = x.a.finish(kRunLimit);
    const EndResult rb = x.b.finish(kRunLimit);
    x.check(ra, rb);
  }
}

TEST(TransferE2e, MinimalBlocksOverTheLine) {
  TempDir dir;
  Exchange x(dir.path());
  Nullmodem line;
  LineSettings settings;
  settings.bps = 115200;
  std::string error;
  ASSERT_TRUE(line.start(settings, dir.path(), &error)) << error;
  // Only this end is given a block size; the other runs with its default.
  ASSERT_TRUE(x.a.start({"-P" + line.pty_a(), "-NF", "-NM", "-S2048"}, &error)) << error;
  std::this_thread::sleep_for(Millis(300));
  ASSERT_TRUE(x.b.start({"-P" + line.pty_b(), "-NF", "-NM"}, &error)) << error;
  const EndResult ra = x.a.finish(kRunLimit);
  const EndResult rb = x.b.finish(kRunLimit);
  x.check(ra, rb);
  line.stop();
}

}  // namespace
}  // namespace tandro::e2e
