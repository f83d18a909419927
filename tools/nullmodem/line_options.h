// Command line of the nullmodem line emulator.
//
// Every option is a long option with a decimal value, given as "--name VALUE" or
// "--name=VALUE"; --names takes a file path and --help takes nothing. Parsing never exits
// the process: it returns what to do (run, show the usage, or fail with a message), so the
// caller decides how to end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandro::nullmodem {

struct LineOptions {
  int64_t bps = 38400;          // 10 bits per byte on the wire; 0 relays as fast as it can
  int64_t latency_ms = 0;       // one-way delay added to every byte
  uint64_t seed = 1;            // decides every noise event
  int64_t bit_error_rate = 0;   // each data bit flips with chance 1/N; 0: never
  int64_t burst = 0;            // the bit errors come in bursts of N bytes; 0: independent
  int64_t drop = 0;             // each byte is lost with chance 1/N; 0: never
  int64_t hangup_after_ms = 0;  // hang up both ends this long after start; 0: never
  int64_t max_seconds = 0;      // stop after this long; 0: no limit
  std::string names_path;       // also write the two pty names into this file
  std::string record_prefix;    // record what each end sends into PREFIX.ab and PREFIX.ba
};

enum class ParseOutcome { kRun, kHelp, kError };

// Fills `options` from the words after the program name. On kError, `error` holds one line
// naming the offending word.
ParseOutcome parse_line_options(const std::vector<std::string>& words, LineOptions* options,
                                std::string* error);

// The text that --help prints.
std::string line_usage(const std::string& program);

}  // namespace tandro::nullmodem
