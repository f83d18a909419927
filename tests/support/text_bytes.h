// Deterministic text for test files and benchmarks: lines of a service log, as compressible
// as a real one (repeated words and layout, numbers that vary), the same everywhere for one
// seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tandro::sim {

// Adds whole lines until there are at least n bytes, then cuts to exactly n, so the last line may
// break off anywhere and n = 0 gives an empty string.
inline std::string log_text(size_t n, uint64_t seed) {
  static const char* const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const kModules[] = {"net.link", "disk.io", "sched", "auth", "http.server", "db.pool"};
  // The shifts and XORs below would keep a state of zero at zero for good; the + 1 makes seed 0
  // start from 1.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&x](uint32_t below) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>((x >> 24) % below);
  };
  std::string out;
  uint32_t ms = 0;
  char message[96];
  // The longest line fits: 23 characters of time, 5 of level, 13 of bracketed module, 95 of
  // message, three spaces and the newline make 140.
  char line[160];
  while (out.size() < n) {
    ms += next(2000);
    const uint32_t a = next(100000), b = next(2000), c = next(256);
    switch (next(7)) {
      case 0: std::snprintf(message, sizeof message, "connection from 10.%u.%u.%u accepted", a % 256, b % 256, c); break;
      case 1: std::snprintf(message, sizeof message, "request GET /api/v1/items/%u took %u ms", a, b); break;
      case 2: std::snprintf(message, sizeof message, "pool size %u idle %u", c, b % 50); break;
      case 3: std::snprintf(message, sizeof message, "retrying write to /var/lib/app/data%u.db after %u ms", c % 8, b); break;
      case 4: std::snprintf(message, sizeof message, "user user%u logged in from 10.%u.%u.1", a % 500, b % 256, c); break;
      case 5: std::snprintf(message, sizeof message, "cache miss for key item:%u (%u tries)", a, c % 5); break;
      default: std::snprintf(message, sizeof message, "flushed %u records in %u ms", a % 5000, b); break;
    }
    // The clock only moves forward by up to 1999 ms a line, and 3725004 prints as 01:02:05.004.
    // The date is fixed, so past 24 hours the time starts again at 00.
    std::snprintf(line, sizeof line, "2026-12-21T%02u:%02u:%02u.%03u %-5s [%s] %s\n", ms / 3600000 % 24,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000, kLevels[next(4)], kModules[next(6)], message);
    out += line;
  }
  out.resize(n);
  return out;
}

}  // namespace tandro::sim
