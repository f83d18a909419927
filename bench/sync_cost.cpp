// What it costs that a received file is synced (fdatasync) before its last block is
// acknowledged: the real program on both ends, one end sending a batch of files to the other,
// once as it is and once with the receiver's fsync and fdatasync made into no-ops by
// libeatmydata (LD_PRELOAD), over the nullmodem line emulator at 115200 bps and over TCP on
// the loopback. The receiver's download directory is on the file system of the temporary
// directory (TMPDIR, else /var/tmp) and, for comparison, on /dev/shm. Also the bare cost of
// one fdatasync of a freshly written file there. Prints a table; passes or fails nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/random_bytes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kEatMyData = "/usr/lib/x86_64-linux-gnu/libeatmydata.so";
constexpr int kRepeats = 3;

using tandro::sim::random_bytes;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The milliseconds of one write of `bytes` into a new file and its fdatasync, median of 21.
double bare_sync_ms(const std::string& dir, size_t bytes) {
  const std::string data = random_bytes(bytes, 9);
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    const std::string path = dir + "/sync-probe-" + std::to_string(i);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return -1;
    const auto t0 = Clock::now();
    fdatasync(fd);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    close(fd);
    unlink(path.c_str());
  }
  return median(ms);
}

struct Link {
  std::string sender_port, receiver_port;  // -P values
  FILE* emulator = nullptr;                // the nullmodem process, if any
};

// The nullmodem at bps: two pty names on its standard output.
bool start_nullmodem(long bps, Link* link) {
  const std::string command =
      std::string(NULLMODEM_BINARY) + " --max-seconds 600 --bps " + std::to_string(bps) + " 2>/dev/null";
  link->emulator = popen(command.c_str(), "r");
  if (link->emulator == nullptr) return false;
  std::string names[2];
  char text[256];
  for (std::string& name : names) {
    if (std::fgets(text, sizeof text, link->emulator) == nullptr) return false;
    const std::string entry(text);
    if (entry.size() < 3) return false;
    name = entry.substr(2, entry.find_last_not_of("\r\n") - 1);
  }
  link->receiver_port = names[0];
  link->sender_port = names[1];
  return true;
}

void stop_nullmodem(Link* link) {
  if (link->emulator == nullptr) return;
  // The emulator ends when both ends have closed, or at its own limit.
  pclose(link->emulator);
  link->emulator = nullptr;
}

int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

pid_t start_end(const std::string& home, const std::string& port, const std::vector<std::string>& files,
                bool no_sync) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null_fd = open("/dev/null", O_RDWR);
  const int out_fd = open((home + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(null_fd, 0);
  dup2(out_fd, 1);
  dup2(out_fd, 2);
  if (chdir(home.c_str()) != 0) _exit(127);
  if (no_sync) setenv("LD_PRELOAD", kEatMyData, 1);
  std::vector<std::string> words = {TANDRO_BINARY, "-P" + port, "-NF", "-LFtransfer.log"};
  words.insert(words.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

struct Outcome {
  double seconds = 0;
  bool whole = false;
};

// One batch: `count` files of `bytes` from the sender to a receiver whose directory is `rx_dir`.
Outcome run_batch(bool tcp, const std::string& work, const std::string& rx_dir, size_t count, size_t bytes,
                  bool no_sync) {
  Outcome o;
  fs::remove_all(work + "/tx");
  fs::remove_all(rx_dir);
  fs::create_directories(work + "/tx/out");
  fs::create_directories(rx_dir);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    std::ofstream(work + "/tx/out/" + name, std::ios::binary) << random_bytes(bytes, i + 1);
    names.push_back("out/" + name);
  }
  Link link;
  if (tcp) {
    const std::string port = std::to_string(free_tcp_port());
    link.receiver_port = "listen:127.0.0.1:" + port;
    link.sender_port = "tcp:127.0.0.1:" + port;
  } else if (!start_nullmodem(115200, &link)) {
    return o;
  }
  const auto t0 = Clock::now();
  const pid_t rx = start_end(rx_dir, link.receiver_port, {}, no_sync);
  if (tcp) usleep(200000);  // the listener first
  const pid_t tx = start_end(work + "/tx", link.sender_port, names, false);
  int status = 0;
  const auto deadline = t0 + std::chrono::seconds(400);
  bool rx_done = false, tx_done = false;
  while (!(rx_done && tx_done) && Clock::now() < deadline) {
    if (!rx_done && waitpid(rx, &status, WNOHANG) == rx) rx_done = true;
    if (!tx_done && waitpid(tx, &status, WNOHANG) == tx) tx_done = true;
    usleep(2000);
  }
  if (!rx_done) kill(rx, SIGKILL), waitpid(rx, &status, 0);
  if (!tx_done) kill(tx, SIGKILL), waitpid(tx, &status, 0);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (tcp) o.seconds -= 0.2;
  stop_nullmodem(&link);
  o.whole = rx_done && tx_done;
  for (size_t i = 0; i < count && o.whole; ++i) {
    std::ifstream in(rx_dir + "/f" + std::to_string(i) + ".bin", std::ios::binary);
    o.whole = std::string(std::istreambuf_iterator<char>(in), {}) == random_bytes(bytes, i + 1);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  bool serial = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-serial") == 0) serial = false;
  }
  if (access(TANDRO_BINARY, X_OK) != 0) {
    std::printf("%s not built\n", TANDRO_BINARY);
    return 0;
  }
  const bool eat = access(kEatMyData, R_OK) == 0;
  const char* tmp = std::getenv("TMPDIR");
  std::string disk_top = (tmp != nullptr && *tmp != '\0') ? tmp : "/var/tmp";
  std::string pattern = disk_top + "/tandro-sync-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string disk = pattern;
  std::string shm_pattern = "/dev/shm/tandro-sync-XXXXXX";
  const bool shm = fs::is_directory("/dev/shm") && mkdtemp(shm_pattern.data()) != nullptr;

  std::printf("The sync of each received file before its last ACK: what it costs\n\n");
  std::printf("Bare fdatasync of a file just written (median of 21):\n");
  for (size_t bytes : {4096u, 65536u, 1048576u}) {
    std::printf("  %8zu bytes: %s %.3f ms", bytes, disk.c_str(), bare_sync_ms(disk, bytes));
    if (shm) std::printf(", /dev/shm %.3f ms", bare_sync_ms(shm_pattern, bytes));
    std::printf("\n");
  }
  if (!eat) {
    std::printf("\n%s missing (apt-get install eatmydata): no comparison without the sync\n", kEatMyData);
    fs::remove_all(disk);
    if (shm) fs::remove_all(shm_pattern);
    return 0;
  }
  std::printf("\nWhole runs, receiver's directory on %s (median of %d; \"no sync\": fdatasync made a no-op):\n\n",
              disk.c_str(), kRepeats);
  std::printf("%-16s %-14s %10s %10s %12s %8s  %s\n", "link", "batch", "sync s", "no sync s", "per file ms", "share",
              "whole");
  struct Batch {
    bool tcp;
    size_t count;
    size_t bytes;
  };
  std::vector<Batch> batches;
  if (serial) batches.insert(batches.end(), {{false, 10, 4096}, {false, 2, 65536}});
  batches.insert(batches.end(), {{true, 50, 4096}, {true, 20, 65536}, {true, 2, 8 << 20}});
  for (const Batch& b : batches) {
    std::vector<double> with, without;
    bool whole = true;
    for (int r = 0; r < kRepeats; ++r) {
      const Outcome s = run_batch(b.tcp, disk, disk + "/rx", b.count, b.bytes, false);
      const Outcome n = run_batch(b.tcp, disk, disk + "/rx", b.count, b.bytes, true);
      with.push_back(s.seconds);
      without.push_back(n.seconds);
      whole = whole && s.whole && n.whole;
    }
    const double ws = median(with), ns = median(without);
    char batch[32];
    std::snprintf(batch, sizeof batch, "%zu x %zu KiB", b.count, b.bytes / 1024);
    std::printf("%-16s %-14s %10.3f %10.3f %12.2f %7.2f%%  %s\n", b.tcp ? "TCP loopback" : "nullmodem 115200",
                batch, ws, ns, (ws - ns) * 1000.0 / static_cast<double>(b.count), ns > 0 ? 100.0 * (ws - ns) / ns : 0.0,
                whole ? "yes" : "NO");
    std::fflush(stdout);
  }
  fs::remove_all(disk);
  if (shm) fs::remove_all(shm_pattern);
  return 0;
}
