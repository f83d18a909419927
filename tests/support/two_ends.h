// Both ends of a simulated run as the benchmarks start them: on line 1, in line mode, with
// the same extra options.
#pragma once

#include <string>
#include <vector>

#include "sim/runner.h"

namespace tandro::sim {

inline void start_both_ends(Scenario& s, const std::vector<std::string>& options) {
  for (EndSetup* end : {&s.a, &s.b}) {
    end->args = {"tandro", "-P1", "-NF"};
    end->args.insert(end->args.end(), options.begin(), options.end());
  }
}

}  // namespace tandro::sim
