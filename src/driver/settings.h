// Reading the settings: built-in defaults, the configuration file, the command line.
//
// The Options record is filled in three layers, each overriding the one before: the
// defaults (the log from the environment variable DSZLOG, the download directory from the
// current directory), a configuration file, and the option words of the command line, left
// to right. A configuration file holds options exactly as they are written on the command
// line, one per line (lines of up to 79 characters, longer ones go on as lines of their
// own); lines that do not begin with "-" are ignored, so file names in it are not sent.
//
// `-@file` loads a configuration file at its place: as the first word instead of the
// default file ("-@" alone: no configuration file at all), anywhere else after it. Each file
// is read through a reader of its own, so a `-@` line inside one loads the named file
// completely before the outer file goes on; files nested deeper than kMaxConfigDepth are
// not loaded, with a message.
//
// The default configuration file is the first of: TANDRO.CFG or tandro.cfg in the current
// directory; the program's own path with ".cfg" appended; TANDRO.CFG or tandro.cfg in each
// directory of PATH, in order. None found: no configuration file, without a message.
//
// Sub-letters are compared without regard to case and values are taken unchanged, blanks
// included. A -P value that is a number (after optional blanks, a digit or "$") selects COM n;
// any other value (a path, "stdio", "fd:N", "tcp:...", "listen:...") names the device itself.
//
// `--help`, `-?` or `-h` anywhere on the command line shows the help, `--version` or `-V` the
// version; an empty command line the usage pages. An unknown option, a bad sub-letter or a
// block size outside 2..4096 is "Bad option: %s" on standard error and exit code 1, and so
// is a COM number outside 1..kMaxComPort; the options before it stay applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandro {

class Session;

// The number reader of the colour, -I, -P, -PB, -PI, -S and -W values. Each character,
// upper-cased, in turn: "$" or "X" switches to base 16; a digit adds itself (value x base +
// digit); a letter A-F switches to base 16 and adds itself; anything else (blanks, signs) is
// skipped. The arithmetic is 16-bit and wraps, so "$2F8", "0x2F8" and "760" all give 760,
// and "12A" gives 12 x 16 + 10 = 202.
int16_t parse_number(const std::string& text);

// The decimal reader of the -B and -E values: leading blanks and tabs skipped, an optional
// sign, then decimal digits up to the first other character; no digits give 0. Values past
// the 32-bit range stop at its ends.
int32_t parse_decimal(const std::string& text);

// The highest COM number -P takes.
inline constexpr int64_t kMaxComPort = 255;

// Nested configuration files stop at this depth.
inline constexpr int kMaxConfigDepth = 8;
// And a run opens at most this many configuration files in all.
inline constexpr int kMaxConfigFiles = 64;

class Settings {
 public:
  explicit Settings(Session& session) : s_(session) {}

  // Sets every Options field to its default.
  void load_defaults();
  // words[0] is the program's path. Reads the default configuration file (unless the first
  // option word begins with "-@") and every word that begins with "-". Does not return
  // (ProgramEnd) when there are no words after the program's path or an option is bad.
  void read_settings(const std::vector<std::string>& words);
  // Locates the default configuration file and loads it.
  void find_config_file();
  // Applies the lines of a configuration file; does nothing when the path is empty or the
  // file cannot be opened (a missing file, a directory, a FIFO, a device).
  void load_config_file(const std::string& path);
  // Applies one option word; text that does not begin with "-" is ignored.
  void parse_option(const std::string& text);
  // The download directory must exist, be a directory and take new files: otherwise a
  // message naming it and ProgramEnd{1}, before the port is opened.
  void check_download_dir();

 private:
  [[noreturn]] void bad_option(const std::string& text);
  void parse_port(const std::string& text, char sub_letter);
  // The configuration file the program's own path names, or empty.
  std::string program_config_path();
  // The path of TANDRO.CFG or tandro.cfg in dir (dir empty: the current directory) when one
  // of them is a regular file there, else empty.
  std::string config_in(const std::string& dir);

  Session& s_;
  int files_opened_ = 0;  // configuration files opened in this run
  int depth_ = 0;  // configuration files being read, one inside the other
};

}  // namespace tandro
