// Reads a transfer log back into its lines.
//
// A line is "%c %6ld %5ld bps %4u cps %3u errors %5u %4u %s %u", optionally followed by
// " %d" (the exit code when it was not 0), and ended by CR LF. The paths of a soak run hold
// no blanks, so the line splits into blank-separated fields: eleven or twelve of them after
// the letter. A line that does not have this shape is kept as malformed, whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandro::sim::soak {

struct LogLine {
  char letter = 0;
  int64_t bytes = 0;
  int64_t bps = 0;
  uint32_t cps = 0;
  uint32_t errors = 0;
  uint32_t last_block = 0;
  std::string path;
  std::optional<int> exit_code;

  // The name part of the path.
  std::string name() const;
  bool incoming() const { return letter == 'H' || letter == 'E' || letter == 'L'; }
  bool complete() const { return letter == 'H' || letter == 'h'; }
};

struct ParsedLog {
  std::vector<LogLine> lines;
  std::vector<std::string> malformed;
  std::vector<std::string> notices;  // "! " lines: about the run, not a file
};

ParsedLog parse_log(const std::string& text);

}  // namespace tandro::sim::soak
