// What the program needs of its process: environment variables, the current directory, its
// own path, free memory, the system's interrupt keys, and the two standard streams that a
// person or a script reads beside the operator's console.
//
// Standard output carries what a person asked for (--help, --version, the usage pages);
// standard error the errors a person or a script must see. Neither ever reaches the line:
// what would go to the line goes to the operator's terminal instead, or nowhere. Before the
// line is open, the device that the settings name is taken as the line (`expect_line`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandro {

// Free memory is reported as at most this many bytes, so that the 16-bit buffer-budget
// arithmetic works as it always has.
inline constexpr uint32_t kMaxFreeMemory = 66535;

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> variable(const std::string& name) = 0;
  // Absolute path of the current directory. Every relative path the program opens is taken
  // relative to it (two ends in one process each have their own).
  virtual std::string current_directory() = 0;
  // Absolute path of the program's own file; empty when unknown.
  virtual std::string program_path() = 0;
  virtual uint32_t free_memory() = 0;
  // From here on the system's quit key does nothing. (Control-C stays the operator's abort.)
  virtual void ignore_interrupts() = 0;

  // The line the run is going to use, as a -P device word ("stdio", "fd:N", a path; empty
  // for COM n), until the line itself is open.
  virtual void expect_line(const std::string& device) = 0;
  // Text for a person: to standard output, or, when standard output is the line, where
  // errors go.
  virtual void write_output(std::string_view text) = 0;
  // An error a person or a script must see: to standard error, or to the operator's terminal
  // when standard error is the line; nowhere when both are the line.
  virtual void write_error(std::string_view text) = 0;
  // A person reads standard output at a terminal (so pages may wait for Enter).
  virtual bool output_is_interactive() = 0;
};

}  // namespace tandro
