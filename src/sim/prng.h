// Small, fully specified random numbers for the simulator.
//
// A whole simulated run is decided by one 64-bit seed. The standard library's engines are
// fixed, but its distributions are not (they differ between library versions), so the
// simulator draws only through this class: splitmix64 spreads the seed over the state of a
// xoshiro256** generator, `below` is an exact rejection sampler and `chance` compares with
// an integer ratio. The same seed therefore gives the same faults everywhere.
#pragma once

#include <cstdint>

namespace tandro::sim {

// A probability as an integer ratio: num chances in den. {0, 1} (or den 0) never happens.
struct Ratio {
  uint64_t num = 0;
  uint64_t den = 1;
  constexpr bool never() const { return num == 0 || den == 0; }
};

constexpr Ratio one_in(uint64_t n) { return Ratio{1, n}; }
constexpr Ratio ratio(uint64_t num, uint64_t den) { return Ratio{num, den}; }

// splitmix64: one step of the seed spreader; also good for deriving sub-seeds.
constexpr uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Prng {
 public:
  explicit Prng(uint64_t seed) {
    uint64_t s = seed;
    for (uint64_t& word : state_) word = splitmix64(s);
  }

  uint64_t next() {
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, n); n must be above 0.
  uint64_t below(uint64_t n) {
    // Rejecting the top partial range keeps every value exactly equally likely.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t x = next();
    while (x >= limit) x = next();
    return x % n;
  }

  // True with probability r.num / r.den; draws nothing when r can never happen.
  bool chance(const Ratio& r) {
    if (r.never()) return false;
    if (r.num >= r.den) return true;
    return below(r.den) < r.num;
  }

 private:
  static constexpr uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

}  // namespace tandro::sim
