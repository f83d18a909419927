// What the program needs of its process: environment variables, the current directory, its
// own path, free memory and the system's interrupt keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
  // From here on Control-C and Control-Break do nothing.
  virtual void ignore_interrupts() = 0;
};

}  // namespace tandro
