// What compression gives on a 115200 bps line: 1 MiB of source code (this program's own
// sources), 1 MiB of a service log and 1 MiB of random bytes, each sent one way in the
// simulator between two ends that agree compression, and again with -NE (nothing agreed,
// every block as itself). For each: the file's bytes per second over the line's raw rate
// (bps / 10) from the first byte of its header to the last of its closing 'C', the bytes on
// the wire. Then the CPU that compressing (the sender's try of each block, its prefix the
// blocks before it) and decoding take per MiB of each file, at the default block size and at
// 4096 bytes.
//
// With --bps N the line runs at N bps; with --ber N a bit in N is damaged in both directions
// (seed --seed, default 7), to show what a lost block costs the blocks that refer to it.
//
// Prints figures; it passes or fails nothing.
// Usage: compression [--bps N] [--ber N] [--seed N] [--args OPTION...]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "wire/compressed_block.h"
#include "support/random_bytes.h"
#include "support/two_ends.h"
#include "support/text_bytes.h"

namespace {

using namespace tandro;
using namespace tandro::sim;

constexpr size_t kFileBytes = 1 << 20;

struct Line {
  int32_t bps = 115200;
  uint64_t one_bit_in = 0;  // 0: a clean line
  uint64_t seed = 7;
};

// This program's sources, in a fixed order, up to n bytes.
std::string source_text(size_t n) {
  std::vector<std::filesystem::path> paths;
  for (const char* dir : {"src", "tests", "bench", "tools"}) {
    const std::filesystem::path top = std::filesystem::path(TANDRO_SOURCE_DIR) / dir;
    if (!std::filesystem::exists(top)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) paths.push_back(e.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= n) break;
  }
  out.resize(std::min(out.size(), n));
  return out;
}

double cpu_seconds() {
  struct timespec t {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
  double ratio = 0;  // file bytes per second / (bps / 10)
  size_t wire = 0;   // bytes of the file's span on the wire
  bool whole = false;
};

// CPU seconds per MiB of `data` to compress it block by block as the sender does, and to
// decode what compressed; and the share of its blocks that went compressed.
struct CodecCost {
  double compress = 0, decode = 0, packed_share = 0;
};

CodecCost codec_cost(const std::string& data, size_t block_size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const uint32_t blocks = static_cast<uint32_t>((data.size() + block_size - 1) / block_size);
  BlockHistory sent, taken;
  BlockCompressor compressor;
  BlockDecompressor decompressor;
  std::vector<std::vector<uint8_t>> packed(blocks + 1);
  CodecCost cost;
  double t = cpu_seconds();
  for (uint32_t n = 1; n <= blocks; ++n) {
    const size_t at = (n - 1) * block_size, length = std::min(block_size, data.size() - at);
    packed[n] = compressor.compress(bytes + at, length, n, sent.held_before(n), sent);
    sent.store(n, bytes + at, length);
  }
  const double mib = static_cast<double>(data.size()) / (1 << 20);
  cost.compress = (cpu_seconds() - t) / mib;
  std::vector<uint8_t> out(block_size);
  uint32_t decoded = 0, count = 0;
  t = cpu_seconds();
  for (uint32_t n = 1; n <= blocks; ++n) {
    const size_t at = (n - 1) * block_size, length = std::min(block_size, data.size() - at);
    if (!packed[n].empty()) {
      ++count;
      decoded += decompressor.decompress(packed[n].data(), packed[n].size(), n, taken, out.data(), length) &&
                 std::memcmp(out.data(), bytes + at, length) == 0;
    }
    taken.store(n, bytes + at, length);
  }
  cost.decode = (cpu_seconds() - t) / mib;
  cost.packed_share = 100.0 * count / blocks;
  if (decoded != count) std::printf("  (%u of %u compressed blocks did not decode!)\n", count - decoded, count);
  return cost;
}

Figures measure(const Line& line, const std::string& data, const std::vector<std::string>& options) {
  Scenario s;
  s.line.bps = line.bps;
  if (line.one_bit_in != 0) {
    s.seed = line.seed;
    s.line.a_to_b.bit_error = one_in(line.one_bit_in);
    s.line.b_to_a.bit_error = one_in(line.one_bit_in);
  }
  s.limit_ms = 60 * 60 * 1000;
  start_both_ends(s, options);
  s.a.files["out/file.dat"] = data;
  s.a.args.push_back("out/file.dat");
  const Result r = run(s);
  Figures f;
  f.whole = r.b.file("file.dat") == data && r.a.code == 0 && r.b.code == 0;
  // STX never goes unescaped inside a frame, so each frame is found by its STX and code.
  const std::string bytes = r.a_to_b.trace.sent_bytes();
  const size_t start = bytes.find("\x02O");
  const size_t close = bytes.find("\x02" "C\x1B", start);
  if (start == std::string::npos || close == std::string::npos) return f;
  const size_t end = close + 2;
  const double seconds = static_cast<double>(r.a_to_b.trace.sent[end].ms - r.a_to_b.trace.sent[start].ms + 1) / 1000.0;
  f.ratio = static_cast<double>(data.size()) / seconds / (line.bps / 10.0);
  f.wire = end + 1 - start;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> extra;
  Line line;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--args") == 0) {
      for (++i; i < argc; ++i) extra.emplace_back(argv[i]);
    } else if (std::strcmp(argv[i], "--bps") == 0 && has_value) {
      line.bps = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--ber") == 0 && has_value) {
      line.one_bit_in = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0 && has_value) {
      line.seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: compression [--bps N] [--ber N] [--seed N] [--args OPTION...]\n");
      return 2;
    }
  }
  struct File {
    const char* name;
    std::string data;
  } files[] = {{"source code", source_text(kFileBytes)},
               {"service log", log_text(kFileBytes, 1)},
               {"random", random_bytes(kFileBytes, 1)}};
  std::printf("Compression at %d bps, 1 MiB one way in the simulator: file bytes/s over the line's raw rate\n",
              line.bps);
  std::printf("(bps/10); 'plain' is -NE, nothing agreed");
  if (line.one_bit_in != 0) {
    std::printf("; a bit in %llu damaged each way, seed %llu", static_cast<unsigned long long>(line.one_bit_in),
                static_cast<unsigned long long>(line.seed));
  }
  std::printf("\n\n");
  std::printf("%-12s %8s  %12s %12s  %10s %10s  %s\n", "file", "bytes", "compressed", "plain", "wire", "wire plain",
              "whole");
  for (const File& file : files) {
    std::vector<std::string> on = extra, off = extra;
    off.emplace_back("-NE");
    const Figures c = measure(line, file.data, on);
    const Figures p = measure(line, file.data, off);
    std::printf("%-12s %8zu  %11.4fx %11.4fx  %10zu %10zu  %s\n", file.name, file.data.size(), c.ratio, p.ratio, c.wire,
                p.wire, c.whole && p.whole ? "yes" : "NO");
    std::printf("%-12s %8s  %11.2f%% %11.2f%%  (as efficiency; difference %+.3f points)\n", "", "", 100 * c.ratio,
                100 * p.ratio, 100 * (c.ratio - p.ratio));
    std::fflush(stdout);
  }
  std::printf("\nCPU per MiB of the codec alone (this machine, one core)\n\n");
  std::printf("%-12s %6s  %12s %12s  %s\n", "file", "block", "compress s", "decode s", "blocks compressed");
  for (const File& file : files) {
    for (size_t block_size : {size_t{1024}, size_t{4096}}) {
      const CodecCost cost = codec_cost(file.data, block_size);
      std::printf("%-12s %6zu  %12.4f %12.4f  %.1f%%\n", file.name, block_size, cost.compress, cost.decode,
                  cost.packed_share);
    }
  }
  return 0;
}
