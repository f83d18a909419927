// Ending the program at once, from anywhere below Session::run.
//
// A few paths end the run where they stand (no port, the usage screens). They throw
// ProgramEnd, which Session::run catches and turns into the exit code; nothing below main
// calls exit().
#pragma once

#include <cstdint>

namespace tandro {

struct ProgramEnd {
  int16_t code;
};

}  // namespace tandro
