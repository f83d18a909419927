// The contents and names of the files a soak run sends.
//
// Contents come in three kinds, all drawn from the run's generator so that a seed gives the
// same bytes everywhere: random bytes; compressible text (words from a small vocabulary in
// lines of about sixty characters); and nothing but the six values the line cannot carry
// plainly (02h, 11h, 13h, 18h, 1Bh, 1Eh), with runs of Control-X now and then, which is the
// most substitution and framing work a block can make.
//
// A file header carries 12 characters of name, so names are short and say what the file
// is: "a3-mr.bin" is the third file of the run, sent by A, a block multiple ('m') of random
// bytes ('r'). The first letter of the size kind and of the contents kind make the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/line_config.h"
#include "sim/prng.h"

namespace tandro::sim::soak {

enum class Contents : uint8_t { random, text, special };
const char* contents_name(Contents c);

std::string make_contents(Prng& prng, Contents c, size_t n);

class FileNames {
 public:
  // kind is "<size kind>-<contents kind>", as in "mult-random".
  std::string make(End e, const std::string& kind, const char* ext);

 private:
  int next_ = 1;
};

}  // namespace tandro::sim::soak
