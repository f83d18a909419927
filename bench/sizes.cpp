// A file of 5 GiB (or SIZE bytes) between two ends that agreed "sizes", in the simulator, over
// a file system twin that makes the file up from a formula and checks every byte written
// against it (tests/sim/generated_files.h): prints whether it arrived whole, its block count,
// the virtual and the real time. Not part of CI: it moves SIZE bytes through the simulator.
// bench/sizes-tcp moves the same size between two processes over TCP.
//
// With --held BYTES the receiver holds the first BYTES of the file already and resumes it
// (-R -O): the whole held part is verified by its CRCs and only the rest crosses the line.
//
// The line is fast (20 Mbit/s by default) so that the program's own pace, not the line, sets
// the virtual time; the line keeps no trace of its bytes, which would not fit in memory.
//
// Usage: sizes [--held BYTES] [SIZE [BPS [OPTION...]]]
//        (default 5 GiB at 20000000 bps; options go to both ends)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/generated_files.h"

int main(int argc, char** argv) {
  using namespace tandro::sim;
  int at = 1;
  int64_t held = -1;
  if (argc > 2 && std::strcmp(argv[1], "--held") == 0) {
    held = std::strtoll(argv[2], nullptr, 10);
    at = 3;
  }
  const int64_t size = argc > at ? std::strtoll(argv[at], nullptr, 10) : int64_t{5} << 30;
  const int32_t bps = argc > at + 1 ? static_cast<int32_t>(std::strtol(argv[at + 1], nullptr, 10)) : 20000000;
  std::vector<std::string> options;
  for (int i = at + 2; i < argc; ++i) options.emplace_back(argv[i]);
  std::vector<std::string> b_options = options;
  if (held >= 0) b_options.insert(b_options.begin(), {"-R", "-O"});
  BigTransfer t(size, options, b_options, bps, held);
  const auto start = std::chrono::steady_clock::now();
  const Result r = t.run();
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const GeneratedFiles& sink = t.sink();
  const std::string text = r.a.text();
  const size_t found = text.find("Transmitting file: big.bin");
  const std::string line = found == std::string::npos ? "" : text.substr(found, text.find_first_of("\r\n", found) - found);
  const bool whole = r.a.code == 0 && r.b.code == 0 && sink.sink_length == size && sink.mismatches == 0 && sink.sink_synced;
  std::printf("sizes: %lld bytes at %d bps in the simulator", static_cast<long long>(size), bps);
  if (held >= 0) std::printf(", %lld held and resumed", static_cast<long long>(held));
  std::printf(": %s; exit %d/%d, %llu bytes written, %llu wrong\n", whole ? "arrived whole" : "NOT whole", r.a.code,
              r.b.code, static_cast<unsigned long long>(sink.sink_bytes_written),
              static_cast<unsigned long long>(sink.mismatches));
  std::printf("  %s\n  virtual %.0f s, real %.1f s, %.1f MiB/s of real time\n", line.c_str(), r.end_ms / 1000.0, real,
              static_cast<double>(size) / real / (1 << 20));
  std::printf("%s", r.summary().c_str());
  if (!whole) std::printf("--- A ---\n%s\n--- B ---\n%s\n", text.c_str(), r.b.text().c_str());
  return whole ? 0 : 1;
}
