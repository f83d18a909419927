// How much of the line the file data gets: efficiency = payload bytes per second of one
// direction / (bps / 10), for 1 MiB of random bytes each way at once, in the simulator at
// 9600, 38400 and 115200 bps, with the default settings and with -S4096 -NM (and, for
// comparison, -S4096 -NM -NE with plain text, which needs no escapes); one direction alone
// beside it. A direction's time runs from the first byte of its file header to the
// last byte of its closing 'C'. Then the CPU time the real program spends per MiB, two
// tandro processes over an unthrottled socketpair.
//
// With --lines: the lines of bench/peers in the simulator instead (256 KiB of random data at
// 38400 bps; bit errors at 1e-5 and 1e-4 with seeds 7, 8 and 9; 100 ms each way both ways at
// once; 600 ms one way; clean lines; and the same 256 KiB as 8 files of 32 KiB on the noisy
// lines), each figure per seed with n, from the start of both ends
// to the exit of the later one, as bench/peers times them. Words after --args go to both ends.
//
// Prints figures; it passes or fails nothing.
// Usage: efficiency [--no-cpu] [--no-sim] [--lines [--seeds 7,8,9] [--args OPTION...]]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

#include "sim/runner.h"
#include "support/random_bytes.h"
#include "support/two_ends.h"

namespace {

using namespace tandro;
using namespace tandro::sim;

constexpr size_t kFileBytes = 1 << 20;

// Where the bytes of one direction's file span went, in percent of the span's wire bytes.
// The coding fixes the escapes (the special values left after the best substitution set)
// and the heads; so for a given file they bound the efficiency from above.
struct WireShares {
  double escapes = 0;   // the 1Eh prefixes inside data frames
  double heads = 0;     // file and block numbers and substitution sets of 'D' and 'E'
  double framing = 0;   // STX, code, CRC and terminator of data frames
  double other = 0;     // every other frame (headers, replies to the other file, 'C'), and bytes between frames
};

WireShares wire_shares(const std::string& bytes, const std::vector<Frame>& frames, size_t start, size_t end) {
  size_t escapes = 0, heads = 0, framing = 0, data = 0;
  for (const Frame& f : frames) {
    if (f.offset < start || f.offset + f.length > end) continue;
    if (f.code != 'D' && f.code != 'E' && f.code != 'F') continue;
    for (size_t i = f.offset; i < f.offset + f.length; ++i) escapes += static_cast<uint8_t>(bytes[i]) == 0x1E;
    heads += f.code == 'D' ? 8 : f.code == 'E' ? 5 : 0;
    framing += 6;  // STX, code, three CRC bytes, terminator
    data += f.length;
  }
  data -= escapes + heads + framing;  // what is left of the data frames is file data
  const double all = static_cast<double>(end - start);
  auto share = [&](size_t n) { return 100.0 * static_cast<double>(n) / all; };
  return {share(escapes), share(heads), share(framing), share(end - start - data - escapes - heads - framing)};
}

// One direction's file on the wire: the seconds from the first byte of its first 'O' frame
// to the last byte of the first 'C' after it, and the bytes sent in that time.
struct FileSpan {
  double seconds = -1;
  size_t wire_bytes = 0;
};

FileSpan file_span(const LineTrace& trace, WireShares* shares = nullptr) {
  const std::string bytes = trace.sent_bytes();
  const std::vector<Frame> frames = find_frames(bytes);
  size_t start = SIZE_MAX;
  for (const Frame& f : frames) {
    if (f.code == 'O' && start == SIZE_MAX) start = f.offset;
    if (f.code == 'C' && start != SIZE_MAX && f.terminated) {
      const size_t end = f.offset + f.length - 1;
      if (shares != nullptr) *shares = wire_shares(bytes, frames, start, end + 1);
      return {static_cast<double>(trace.sent[end].ms - trace.sent[start].ms + 1) / 1000.0, end + 1 - start};
    }
  }
  return {};
}

struct Efficiency {
  double a_to_b = 0;    // percent
  double b_to_a = 0;
  double payload = 0;   // percent of A's bytes on the wire that were file data
  double busy = 0;      // percent of A's file time the wire was carrying bytes
  WireShares shares;    // the rest of A's wire bytes
  bool whole = false;  // every file arrived byte for byte
};

// Plain text: no byte of it needs an escape, so only the framing costs.
std::string text_bytes(size_t n) {
  static const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  std::string out;
  while (out.size() < n) out += line;
  out.resize(n);
  return out;
}

Efficiency measure(int32_t bps, const std::vector<std::string>& options, bool both_ways, bool text = false) {
  Scenario s;
  s.line.bps = bps;
  s.limit_ms = 6 * 60 * 60 * 1000;
  const std::string a_data = text ? text_bytes(kFileBytes) : random_bytes(kFileBytes, 1);
  const std::string b_data = text ? text_bytes(kFileBytes) : random_bytes(kFileBytes, 2);
  start_both_ends(s, options);
  s.a.files["out/a.bin"] = a_data;
  s.a.args.push_back("out/a.bin");
  if (both_ways) {
    s.b.files["out/b.bin"] = b_data;
    s.b.args.push_back("out/b.bin");
  }
  const Result r = run(s);
  Efficiency e;
  const double line_cps = static_cast<double>(bps) / 10.0;
  auto percent = [&](const LineTrace& t) {
    const double secs = file_span(t).seconds;
    return secs > 0 ? 100.0 * static_cast<double>(kFileBytes) / secs / line_cps : 0.0;
  };
  e.a_to_b = percent(r.a_to_b.trace);
  const FileSpan span = file_span(r.a_to_b.trace, &e.shares);
  if (span.seconds > 0) {
    e.payload = 100.0 * static_cast<double>(kFileBytes) / static_cast<double>(span.wire_bytes);
    e.busy = 100.0 * static_cast<double>(span.wire_bytes) / (span.seconds * line_cps);
  }
  e.whole = r.b.file("a.bin") == a_data && r.a.code == 0 && r.b.code == 0;
  if (both_ways) {
    e.b_to_a = percent(r.b_to_a.trace);
    e.whole = e.whole && r.a.file("b.bin") == b_data;
  }
  return e;
}

void efficiency_table() {
  struct Setting {
    const char* name;
    std::vector<std::string> options;
    double goal;
    bool text;
  } settings[] = {{"defaults", {}, 97.0, false},
                  {"-S4096 -NM", {"-S4096", "-NM"}, 99.0, false},
                  // Offered nothing, so that the text goes as itself (two ends that agree
                  // compression send it compressed: bench/compression).
                  {"(text data)", {"-S4096", "-NM", "-NE"}, 99.0, true}};
  std::printf("Efficiency: payload bytes/s of a direction / (bps/10), 1 MiB random each way, simulated line\n\n");
  std::printf("%-12s %7s  %10s %10s  %10s  %5s  %-5s  %s\n", "settings", "bps", "A>B both", "B>A both", "A>B alone",
              "goal", "whole", "A>B both: data share of wire bytes, wire busy");
  struct Row {
    const char* name;
    int32_t bps;
    Efficiency both;
  };
  std::vector<Row> rows;
  for (const Setting& set : settings) {
    for (int32_t bps : {9600, 38400, 115200}) {
      const Efficiency both = measure(bps, set.options, true, set.text);
      const Efficiency alone = measure(bps, set.options, false, set.text);
      std::printf("%-12s %7d  %9.2f%% %9.2f%%  %9.2f%%  %4.0f%%  %-5s  %.2f%%, %.2f%%\n", set.name, bps, both.a_to_b,
                  both.b_to_a, alone.a_to_b, set.goal, both.whole && alone.whole ? "yes" : "NO", both.payload, both.busy);
      std::fflush(stdout);
      rows.push_back({set.name, bps, both});
    }
  }
  // The escapes and heads are fixed by the data and the coding, so data + escapes + heads +
  // framing is as much of the line as any sender can give this file.
  std::printf("\nA>B both ways: where the wire bytes of A's file span went\n\n");
  std::printf("%-12s %7s  %8s %8s %8s %8s %8s   %s\n", "settings", "bps", "data", "escapes", "heads", "framing",
              "other", "ceiling (data / data frames)");
  for (const Row& row : rows) {
    const WireShares& w = row.both.shares;
    const double frames = row.both.payload + w.escapes + w.heads + w.framing;
    std::printf("%-12s %7d  %7.2f%% %7.2f%% %7.2f%% %7.2f%% %7.2f%%   %.2f%%\n", row.name, row.bps, row.both.payload,
                w.escapes, w.heads, w.framing, w.other, frames > 0 ? 100.0 * row.both.payload / frames : 0.0);
  }
}

// The real program on both ends of a socketpair, each sending `bytes` to the other.
void cpu_per_mib(size_t bytes, const char* option) {
  const std::string binary = TANDRO_BINARY;
  if (access(binary.c_str(), X_OK) != 0) {
    std::printf("\nCPU per MiB: %s not built, skipped\n", binary.c_str());
    return;
  }
  const std::string top = (std::filesystem::temp_directory_path() / "tandro-bench-XXXXXX").string();
  std::string pattern = top;
  if (mkdtemp(pattern.data()) == nullptr) return;
  const std::string dir = pattern;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;

  auto start_end = [&](const char* name, int fd, uint64_t seed) -> pid_t {
    const std::string home = dir + "/" + name;
    std::filesystem::create_directories(home + "/out");
    std::ofstream(home + "/out/data.bin", std::ios::binary) << random_bytes(bytes, seed);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(fd, 3);
    const int null_fd = open("/dev/null", O_RDWR);
    const int out_fd = open((home + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    if (chdir(home.c_str()) != 0) _exit(127);
    if (option != nullptr) {
      execl(binary.c_str(), binary.c_str(), "-Pfd:3", "-NF", option, "out/data.bin", static_cast<char*>(nullptr));
    } else {
      execl(binary.c_str(), binary.c_str(), "-Pfd:3", "-NF", "out/data.bin", static_cast<char*>(nullptr));
    }
    _exit(127);
  };
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);  // the children of an earlier call count there too
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t a = start_end("a", sv[0], 3);
  const pid_t b = start_end("b", sv[1], 4);
  close(sv[0]);
  close(sv[1]);
  int status_a = 0, status_b = 0;
  const auto deadline = t0 + std::chrono::seconds(300);
  bool a_done = false, b_done = false;
  while (!(a_done && b_done) && std::chrono::steady_clock::now() < deadline) {
    if (!a_done && waitpid(a, &status_a, WNOHANG) == a) a_done = true;
    if (!b_done && waitpid(b, &status_b, WNOHANG) == b) b_done = true;
    usleep(10000);
  }
  if (!a_done) kill(a, SIGKILL), waitpid(a, &status_a, 0);
  if (!b_done) kill(b, SIGKILL), waitpid(b, &status_b, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  const double user = seconds(usage.ru_utime) - seconds(before.ru_utime);
  const double sys = seconds(usage.ru_stime) - seconds(before.ru_stime);
  auto same = [&](const char* receiver, const char* sender) {
    std::ifstream x(dir + "/" + receiver + "/data.bin", std::ios::binary), y(dir + "/" + sender + "/out/data.bin",
                                                                              std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(x), {}) == std::string(std::istreambuf_iterator<char>(y), {});
  };
  const bool whole = same("a", "b") && same("b", "a");
  const double mib = 2.0 * static_cast<double>(bytes) / (1 << 20);
  std::printf("\nCPU per MiB sent, two tandro processes over a socketpair, %.0f MiB each way at once, %s:\n", mib / 2,
              option != nullptr ? option : "defaults");
  std::printf("  wall %.2f s, cpu user %.2f s + sys %.2f s for %.0f MiB: %.3f cpu s per MiB (%.1f MiB/s), exit %d/%d, "
              "files %s\n",
              wall, user, sys, mib, (user + sys) / mib, mib / wall, WEXITSTATUS(status_a), WEXITSTATUS(status_b),
              whole ? "whole" : "NOT WHOLE");
  for (const char* end : {"a", "b"}) {
    const int status = std::string(end) == "a" ? status_a : status_b;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    std::ifstream out(dir + "/" + end + "/output.txt", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(out), {});
    std::printf("  end %s said at its end:\n%s\n", end, text.substr(text.size() > 600 ? text.size() - 600 : 0).c_str());
  }
  std::filesystem::remove_all(dir);
}

// One simulated line of bench/peers: both ends' exit codes, each direction's efficiency over
// the whole run (0 when its file did not arrive whole).
struct LineRun {
  double a_to_b = 0, b_to_a = 0;
  double seconds = 0;
  int code_a = -1, code_b = -1;
  bool whole = false;
};

LineRun run_line(uint64_t seed, uint64_t ber_one_in, uint32_t latency_ms, bool both_ways,
                 const std::vector<std::string>& options, int files = 1) {
  const size_t kLineFileBytes = 256 * 1024 / static_cast<size_t>(files);
  Scenario s;
  s.seed = seed;
  s.line.bps = 38400;
  s.line.latency_ms = latency_ms;
  if (ber_one_in != 0) {
    s.line.a_to_b.bit_error = one_in(ber_one_in);
    s.line.b_to_a.bit_error = one_in(ber_one_in);
  }
  s.limit_ms = 900 * 1000;
  s.grace_ms = 10 * 1000;
  const std::string a_data = random_bytes(kLineFileBytes, 1), b_data = random_bytes(kLineFileBytes, 2);
  start_both_ends(s, options);
  for (int i = 0; i < files; ++i) {
    const std::string name = "out/a" + std::to_string(i) + ".bin";
    s.a.files[name] = a_data;
    s.a.args.push_back(name);
  }
  if (both_ways) {
    s.b.files["out/b.bin"] = b_data;
    s.b.args.push_back("out/b.bin");
  }
  const Result r = run(s);
  LineRun out;
  out.code_a = r.a.code;
  out.code_b = r.b.code;
  out.seconds = static_cast<double>(std::max(r.a.end_ms, r.b.end_ms)) / 1000.0;
  const double rate = static_cast<double>(kLineFileBytes) * files / out.seconds / 3840.0 * 100.0;
  bool a_whole = true;
  for (int i = 0; i < files; ++i) a_whole = a_whole && r.b.file("a" + std::to_string(i) + ".bin") == a_data;

  const bool b_whole = !both_ways || r.a.file("b.bin") == b_data;
  out.whole = a_whole && b_whole && !r.limit_reached;
  out.a_to_b = a_whole ? rate : 0;
  out.b_to_a = both_ways && b_whole ? rate : 0;
  return out;
}

void lines_table(const std::vector<uint64_t>& seeds, const std::vector<std::string>& options) {
  struct Line {
    const char* name;
    uint64_t ber_one_in;
    uint32_t latency_ms;
    bool both_ways;
    bool seeded;
    int files;
  } lines[] = {{"clean, one way", 0, 0, false, false, 1},
               {"clean, both ways", 0, 0, true, false, 1},
               {"BER 1e-5, one way", 100000, 0, false, true, 1},
               {"BER 1e-4, one way", 10000, 0, false, true, 1},
               {"1e-5, 8 files", 100000, 0, false, true, 8},
               {"1e-4, 8 files", 10000, 0, false, true, 8},
               {"100 ms, both ways", 0, 100, true, false, 1},
               {"600 ms, one way", 0, 600, false, false, 1}};
  std::string words;
  for (const auto& o : options) words += " " + o;
  std::printf("Simulated lines of bench/peers, 256 KiB random at 38400 bps, options:%s\n", words.empty() ? " (defaults)" : words.c_str());
  std::printf("efficiency = file bytes / run time / (bps/10); run time from the start to the later exit\n\n");
  for (const Line& l : lines) {
    const std::vector<uint64_t> use = l.seeded ? seeds : std::vector<uint64_t>{seeds.front()};
    double sum_a = 0, sum_b = 0;
    std::string each;
    for (uint64_t seed : use) {
      const LineRun r = run_line(seed, l.ber_one_in, l.latency_ms, l.both_ways, options, l.files);
      sum_a += r.a_to_b;
      sum_b += r.b_to_a;
      char cell[96];
      std::snprintf(cell, sizeof cell, "%s seed %llu: %.1f%s%s", each.empty() ? "" : ";",
                    static_cast<unsigned long long>(seed), r.a_to_b,
                    l.both_ways ? (" / " + std::to_string(r.b_to_a).substr(0, 4)).c_str() : "",
                    r.whole && r.code_a == 0 && r.code_b == 0
                        ? ""
                        : (" FAILED exit " + std::to_string(r.code_a) + "/" + std::to_string(r.code_b)).c_str());
      each += cell;
    }
    const double n = static_cast<double>(use.size());
    if (l.both_ways) {
      std::printf("%-20s A>B %5.1f%%  B>A %5.1f%%  n=%zu  (%s)\n", l.name, sum_a / n, sum_b / n, use.size(), each.c_str());
    } else {
      std::printf("%-20s A>B %5.1f%%             n=%zu  (%s)\n", l.name, sum_a / n, use.size(), each.c_str());
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool sim_part = true, cpu_part = true, lines = false;
  std::vector<uint64_t> seeds = {7, 8, 9};
  std::vector<std::string> options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-cpu") == 0) cpu_part = false;
    if (std::strcmp(argv[i], "--no-sim") == 0) sim_part = false;
    if (std::strcmp(argv[i], "--lines") == 0) lines = true;
    if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
      seeds.clear();
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        seeds.push_back(std::strtoull(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0') break;
      }
    }
    if (std::strcmp(argv[i], "--args") == 0) {
      options.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  if (lines) {
    lines_table(seeds, options);
    return 0;
  }
  if (sim_part) efficiency_table();
  if (cpu_part) {
    cpu_per_mib(4 << 20, nullptr);
    cpu_per_mib(4 << 20, "-S4096");
  }
  return 0;
}
