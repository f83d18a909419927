// The real program receiving onto a file system too small for what comes: a 64 KiB tmpfs
// mounted on the receiver's download directory (needs the right to mount, which root has).
// A file that does not fit is refused before its last block is acknowledged, so the sender
// logs it not sent; the files that fit arrive whole. Outcomes only, with generous limits.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

constexpr Millis kStartLimit(10000);
constexpr Millis kRunLimit(120000);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The letters of a transfer log, line by line.
std::string letters(const std::string& log) {
  std::string out;
  for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    out += log[at];
    if (log.find('\n', at) == std::string::npos) break;
  }
  return out;
}

// A tmpfs of `kib` KiB on `dir` for the life of the object.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& dir, int kib) : dir_(dir) {
    const std::string options = "size=" + std::to_string(kib) + "k";
    if (mount("tandro-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// The case: 40,000 bytes and then 30,000 onto 64 KiB. Then the same with -K: the
// partial copy kept holds only what reached the disk, from the start of the file.
TEST(DiskFullE2e, AFileThatDoesNotFitIsNotLoggedSent) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-K" : "without -K");
    TempDir root;
    TandroEnd a(root.path(), "a");
    TandroEnd b(root.path(), "b");
    const std::string first = random_bytes(40000, 1), second = random_bytes(30000, 2);
    a.add_file("a-first.bin", first);
    a.add_file("b-second.bin", second);
    SmallTmpfs disk(b.inbox(), 64);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << "); the simulator's "
                                      << "DiskFaults tests cover the same over its file system";
    const int port = free_tcp_port();
    std::string error;
    std::vector<std::string> b_args = {"-Plisten:" + std::to_string(port), "-NF"};
    if (keep) b_args.push_back("-K");
    ASSERT_TRUE(b.start(b_args, &error)) << error;
    ASSERT_TRUE(wait_for_listener(port, b.process(), kStartLimit)) << b.output();
    ASSERT_TRUE(a.start({"-Ptcp:127.0.0.1:" + std::to_string(port), "-NF"}, &error)) << error;
    const EndResult ra = a.finish(kRunLimit);
    const EndResult rb = b.finish(kRunLimit);
    ASSERT_TRUE(ra.status.exited && rb.status.exited) << ra.output << rb.output;
    EXPECT_EQ(letters(ra.log), "he") << ra.log;
    EXPECT_EQ(letters(rb.log), "HE") << rb.log;
    EXPECT_EQ(ra.status.code, 3) << "some file did not move\n" << ra.output;
    EXPECT_TRUE(contains(ra.output, "File skipped by remote!")) << ra.output;
    EXPECT_TRUE(contains(rb.output, "Disk write failure!")) << rb.output;
    EXPECT_EQ(rb.received.count("a-first.bin") ? rb.received.at("a-first.bin") : "", first);
    if (!keep) {
      EXPECT_EQ(rb.received.count("b-second.bin"), 0u) << "nothing partial is left without -K";
    } else if (rb.received.count("b-second.bin") != 0) {
      const std::string& kept = rb.received.at("b-second.bin");
      EXPECT_LT(kept.size(), second.size());
      EXPECT_EQ(kept, second.substr(0, kept.size()));
      EXPECT_EQ(kept.size() % 1024, 0u) << "whole blocks only";
    }
  }
}

}  // namespace
}  // namespace tandro::e2e
