// Reading the settings: built-in defaults, the configuration file, the command line.
//
// A configuration file holds options exactly as they are written on the command line, one
// per line; other lines are ignored. `-@file` loads a configuration file at its place in the
// command line, or in the first place instead of the default file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandro {

class Session;

// The number reader of the colour, -I, -P, -PB, -PI, -S and -W values: decimal, hexadecimal
// after "$" or "X" or from the first letter A-F on, other characters skipped, 16-bit wrap.
int16_t parse_number(const std::string& text);

// Nested configuration files stop at this depth.
inline constexpr int kMaxConfigDepth = 8;

class Settings {
 public:
  explicit Settings(Session& session) : s_(session) {}

  void load_defaults();
  // words[0] is the program's path. Does not return (ProgramEnd) when the command line is
  // empty or an option is bad.
  void read_settings(const std::vector<std::string>& words);
  void find_config_file();
  void load_config_file(const std::string& path);
  void parse_option(const std::string& text);

 private:
  Session& s_;
  int depth_ = 0;
};

}  // namespace tandro
