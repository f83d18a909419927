// A disk that will not take what arrives: the file-size limit (RLIMIT_FSIZE, with SIGXFSZ
// ignored as the program does), a full file system (a small tmpfs, mounted in a mount
// namespace of a child process, when the test runs as root), and a log that cannot be
// written. A file that cannot be stored whole is reported, turned down or closed as
// incomplete and deleted; a log that cannot be written is reported, its half-written line
// taken back, and the transfer goes on.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "receive_fake.h"

namespace tandro {
namespace {

using fake::ReceiveRig;
namespace fs = std::filesystem;

std::string letters(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Receives `data` as NAME.BIN in blocks of `block_size`, every block once, then 'C'.
// Returns the console text.
std::string receive_whole(ReceiveRig& r, const std::string& data, uint16_t block_size) {
  r.header("NAME.BIN", data, block_size);
  const auto count = static_cast<uint16_t>(FileHeader::blocks_for(static_cast<int64_t>(data.size()), block_size));
  for (uint16_t n = 1; n <= count && r.s.incoming.file_open(); ++n) r.block('D', n);
  r.signal('C');
  return r.text();
}

bool sent_skip(ReceiveRig& r) {
  for (const auto& reply : r.replies()) {
    if (reply.code == 'K') return true;
  }
  return false;
}

// The file-size limit in force for the life of the object, as `ulimit -f` would set it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, previous_);
  }

 private:
  struct rlimit old_ {};
  sighandler_t previous_;
};

TEST(HostileDisk, FileSizeLimitOnTheFinalFlush) {
  ReceiveRig r;
  r.s.options.log_path = "dsz.log";
  r.s.run_context.buffer_budget = 8192;  // every block stays in the buffer until the close
  std::string shown;
  {
    FileSizeLimit limit(100);
    shown = receive_whole(r, letters(300), 16);
  }
  EXPECT_NE(shown.find("NAME.BIN was incomplete!"), std::string::npos) << shown;
  EXPECT_EQ(r.s.completion.files_received, 0);
  EXPECT_FALSE(fs::exists(r.dir / "NAME.BIN"));
  EXPECT_EQ(r.dir.read("dsz.log").substr(0, 2), "E ");
}

TEST(HostileDisk, FileSizeLimitOnTheLogLosesTheLineOnly) {
  ReceiveRig r;
  r.s.options.log_path = "dsz.log";
  const std::string old_log(2000, 'x');
  r.dir.write("dsz.log", old_log);
  std::string shown;
  {
    FileSizeLimit limit(1000);  // the log is already longer, the file is shorter
    shown = receive_whole(r, letters(500), 16);
  }
  EXPECT_NE(shown.find("received OK"), std::string::npos) << shown;
  EXPECT_NE(shown.find("WARNING: Transfer log 'dsz.log' cannot be written (File too large)"), std::string::npos)
      << shown;
  EXPECT_EQ(r.s.completion.files_received, 1);
  EXPECT_EQ(r.dir.read("NAME.BIN"), letters(500));
  EXPECT_EQ(r.dir.read("dsz.log"), old_log);
}

TEST(HostileDisk, LogPathThatIsADirectory) {
  ReceiveRig r;
  fs::create_directory(r.dir / "logdir");
  r.s.options.log_path = r.dir / "logdir";
  const std::string shown = receive_whole(r, letters(50), 16);
  EXPECT_NE(shown.find("received OK"), std::string::npos) << shown;
  EXPECT_NE(shown.find("cannot be written (not a regular file)"), std::string::npos) << shown;
  EXPECT_EQ(r.dir.read("NAME.BIN"), letters(50));
  EXPECT_TRUE(fs::is_empty(r.dir / "logdir"));
}

// Runs `body` in a child process with a tmpfs of `kib` KiB mounted at `dir` in a mount
// namespace of its own (so nothing is left mounted whatever happens). Returns what the body
// returned, or a text starting with "skip:" when the system does not allow it.
std::string with_small_tmpfs(const std::string& dir, int kib, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "skip: no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string out;
    const std::string options = "size=" + std::to_string(kib) + "k";
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tandro", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      out = std::string("skip: cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    } else {
      out = body();
    }
    ssize_t ignored = write(pipe_fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child died";
  return out;
}

// What one receive left behind, as one line the parent can compare.
std::string outcome(ReceiveRig& r, const std::string& shown, bool skip_sent) {
  std::string o;
  if (shown.find("Disk write failure!") != std::string::npos) o += "write-failure ";
  if (shown.find("was incomplete!") != std::string::npos) o += "incomplete ";
  if (shown.find("received OK") != std::string::npos) o += "ok ";
  if (skip_sent) o += "K ";
  o += fs::exists(r.dir / "dl/NAME.BIN") ? "kept" : "deleted";
  return o;
}

TEST(HostileDisk, FullFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Case {
    const char* what;
    uint16_t budget;  // 0: every block is written at once; large: all wait for the close
    size_t size;
    const char* expected;
    bool keep = false;
  } cases[] = {
      {"full on a block write", 0, 200 * 1024, "write-failure incomplete K deleted"},
      {"full on the final flush", 65535, 48 * 1024, "write-failure incomplete K deleted"},
      {"room enough", 0, 8 * 1024, "ok kept"},
      // Kept: only the whole blocks from block 1 that were stored, synced.
      {"full on a block write, -K", 0, 200 * 1024, "write-failure incomplete K kept whole-blocks", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveRig r;
    fs::create_directory(r.dir / "dl");
    const std::string got = with_small_tmpfs(r.dir / "dl", 32, [&] {
      r.s.options.download_dir = r.dir / "dl";
      r.s.options.keep_partial = c.keep;
      r.s.run_context.buffer_budget = c.budget;
      r.header("NAME.BIN", letters(c.size), 4096);
      for (uint16_t n = 1; n <= (c.size + 4095) / 4096 && r.s.incoming.file_open(); ++n) r.block('D', n);
      const bool skip = sent_skip(r);
      r.signal('C');
      std::string o = outcome(r, r.text(), skip);
      if (c.keep && fs::exists(r.dir / "dl/NAME.BIN")) {
        const std::string kept = r.dir.read("dl/NAME.BIN");
        const bool whole = !kept.empty() && kept.size() % 4096 == 0 && kept == letters(c.size).substr(0, kept.size());
        o += whole ? " whole-blocks" : " wrong-blocks";
      }
      return o;
    });
    if (got.rfind("skip:", 0) == 0) GTEST_SKIP() << got;
    EXPECT_EQ(got, c.expected);
  }
}

TEST(HostileDisk, FullFileSystemUnderTheLog) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ReceiveRig r;
  fs::create_directory(r.dir / "logs");
  const std::string got = with_small_tmpfs(r.dir / "logs", 16, [&] {
    // Fill the log's file system to the last byte.
    r.dir.write("logs/dsz.log", "");
    if (FILE* f = std::fopen((r.dir / "logs/filler").c_str(), "wb")) {
      const std::string chunk(4096, 'f');
      while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
    }
    r.s.options.log_path = r.dir / "logs/dsz.log";
    const std::string shown = receive_whole(r, letters(3000), 1024);
    std::string o = shown.find("received OK") != std::string::npos ? "ok " : "not-ok ";
    if (shown.find("WARNING: Transfer log") != std::string::npos) o += "warned ";
    o += r.dir.read("NAME.BIN") == letters(3000) ? "whole " : "damaged ";
    o += "log " + std::to_string(fs::file_size(r.dir / "logs/dsz.log"));
    return o;
  });
  if (got.rfind("skip:", 0) == 0) GTEST_SKIP() << got;
  EXPECT_EQ(got, "ok warned whole log 0");
}

}  // namespace
}  // namespace tandro
