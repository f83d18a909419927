// Where the time of a noisy run goes: one file of 256 KiB random at 38400 bps from A to B
// with bit errors both ways, in the simulator, and an account of the sender's line: how long
// it stood idle (and in gaps of which length), how many of its bytes were data frames of
// blocks sent for the first time, sent again, or other frames; what the receiver sent back
// (ACK, NAK, SEEK, 'P'); the sender's error lines by kind.
//
// Usage: noisy_story [--ber N] [--seed S] [--files N] [--console] [OPTION...]
//   --ber N    one bit in N flipped each way (default 10000)
//   --console  also print both ends' console transcripts
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "support/random_bytes.h"

namespace {

using namespace tandro;
using namespace tandro::sim;

size_t count(const std::string& text, const char* word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t ber = 10000, seed = 7;
  int files = 1;
  bool console = false;
  std::vector<std::string> options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ber") == 0 && i + 1 < argc) {
      ber = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      files = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--console") == 0) {
      console = true;
    } else {
      options.emplace_back(argv[i]);
    }
  }
  const size_t bytes = 256 * 1024 / static_cast<size_t>(files);
  Scenario s;
  s.seed = seed;
  s.line.bps = 38400;
  if (ber != 0) {
    s.line.a_to_b.bit_error = one_in(ber);
    s.line.b_to_a.bit_error = one_in(ber);
  }
  s.limit_ms = 900 * 1000;
  s.grace_ms = 10 * 1000;
  s.a.args = {"tandro", "-P1", "-NF", "-D2"};
  s.b.args = {"tandro", "-P1", "-NF", "-D2"};
  for (const auto& o : options) {
    s.a.args.push_back(o);
    s.b.args.push_back(o);
  }
  const std::string data = random_bytes(bytes, 1);
  for (int i = 0; i < files; ++i) {
    const std::string name = "out/a" + std::to_string(i) + ".bin";
    s.a.files[name] = data;
    s.a.args.push_back(name);
  }
  const Result r = run(s);
  const double seconds = static_cast<double>(std::max(r.a.end_ms, r.b.end_ms)) / 1000.0;
  bool whole = true;
  for (int i = 0; i < files; ++i) whole = whole && r.b.file("a" + std::to_string(i) + ".bin") == data;
  std::printf("exit %d/%d, %s, %.1f s, efficiency %.1f %%\n", r.a.code, r.b.code, whole ? "whole" : "NOT WHOLE",
              seconds, static_cast<double>(bytes) * files / seconds / 3840.0 * 100.0);

  // Idle time of the sender's line: gaps between bytes leaving its driver.
  const auto& sent = r.a_to_b.trace.sent;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> gaps;  // lower bound ms -> count, total ms
  uint32_t idle = 0;
  for (size_t i = 1; i < sent.size(); ++i) {
    const uint32_t gap = sent[i].ms - sent[i - 1].ms;
    if (gap <= 2) continue;
    idle += gap;
    const uint32_t bucket = gap < 10 ? 2 : gap < 100 ? 10 : gap < 1000 ? 100 : gap < 10000 ? 1000 : 10000;
    ++gaps[bucket].first;
    gaps[bucket].second += gap;
  }
  std::printf("sender's line idle %.1f s of %.1f s\n", idle / 1000.0, seconds);
  for (const auto& [bucket, g] : gaps) std::printf("  gaps >= %5u ms: %5u, %7.1f s\n", bucket, g.first, g.second / 1000.0);

  // The sender's frames.
  const std::string out = r.a_to_b.trace.sent_bytes();
  std::map<char, std::pair<size_t, size_t>> codes;  // code -> frames, bytes
  size_t first_bytes = 0, again_bytes = 0, again_frames = 0;
  std::set<std::pair<uint8_t, uint16_t>> seen;
  for (const Frame& f : find_frames(out)) {
    auto& c = codes[static_cast<char>(f.code)];
    ++c.first;
    c.second += f.length;
    if (f.code == 'D' && f.length > 12) {
      // The block number follows the three CRC bytes and the file number, all unescaped
      // here only when they need no escape: close enough for a count.
      const auto* p = reinterpret_cast<const uint8_t*>(out.data() + f.offset + 2);
      const uint8_t file = p[3];
      const auto block = static_cast<uint16_t>(p[4] | p[5] << 8);
      if (seen.insert({file, block}).second) {
        first_bytes += f.length;
      } else {
        again_bytes += f.length;
        ++again_frames;
      }
    }
  }
  std::printf("sender's bytes on the line: %zu; 'D' first %zu, again %zu (%zu frames)\n", out.size(), first_bytes,
              again_bytes, again_frames);
  for (const auto& [code, c] : codes) std::printf("  '%c' %6zu frames %8zu bytes\n", code, c.first, c.second);
  const std::string back = r.b_to_a.trace.sent_bytes();
  std::map<char, size_t> replies;
  for (const Frame& f : find_frames(back)) ++replies[static_cast<char>(f.code)];
  std::printf("receiver's frames:");
  for (const auto& [code, n] : replies) std::printf(" '%c' %zu", code, n);
  std::printf("\n");
  const std::string a_text = r.a.text(), b_text = r.b.text();
  for (const char* word : {"Resending block", "Seek to block", "ACK timeout", "Restarting", "Too many"}) {
    std::printf("  sender '%s': %zu\n", word, count(a_text, word));
  }
  for (const char* word : {"Bad data CRC", "Dropped bytes", "Noise burst", "Out of sequence", "Restarting file",
                           "Bad batch", "Bad file header"}) {
    std::printf("  receiver '%s': %zu\n", word, count(b_text, word));
  }
  if (std::getenv("NOISY_TIMELINE") != nullptr) {
    // Every frame of both directions in the order it left, with its time, code and block.
    struct Item {
      uint32_t ms;
      char dir;
      char code;
      unsigned block;
    };
    std::vector<Item> items;
    for (int d = 0; d < 2; ++d) {
      const auto& trace = d == 0 ? r.a_to_b.trace : r.b_to_a.trace;
      const std::string line = trace.sent_bytes();
      for (const Frame& f : find_frames(line)) {
        const auto* p = reinterpret_cast<const uint8_t*>(line.data() + f.offset + 2);
        unsigned block = 0;
        if (f.code == 'D' && f.length > 12) block = p[4] | p[5] << 8;
        if ((f.code == 'A' || f.code == 'N' || f.code == 'S') && f.length >= 9) block = p[4] | p[5] << 8;
        items.push_back({trace.sent[f.offset].ms, d == 0 ? '>' : '<', static_cast<char>(f.code), block});
      }
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.ms < y.ms; });
    for (const Item& i : items) std::printf("%7u %c %c %u\n", i.ms, i.dir, i.code, i.block);
  }
  if (std::getenv("NOISY_FAULTS") != nullptr) {
    const std::string line = r.a_to_b.trace.sent_bytes();
    for (const Frame& f : find_frames(line)) {
      if (f.code != 'D') continue;
      int hits = 0;
      for (const FaultRecord& fr : r.faults) {
        if (fr.dir == Dir::a_to_b && fr.offset >= f.offset && fr.offset < f.offset + f.length) ++hits;
      }
      std::printf("frame at %zu len %zu ms %u hits %d\n", f.offset, f.length, r.a_to_b.trace.sent[f.offset].ms, hits);
    }
  }
  if (console) {
    std::printf("---- A\n%s\n---- B\n%s\n", a_text.c_str(), b_text.c_str());
  }
  return 0;
}
