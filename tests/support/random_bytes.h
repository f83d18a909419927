// Deterministic random bytes for test files: the same seed gives the same bytes everywhere
// (the simulator's stories, the benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tandro::sim {

inline std::string random_bytes(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace tandro::sim
