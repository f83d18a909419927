// The Environment of one simulated end: its own variables, directory and program path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tandro::sim {

// Answers come from the values given to the constructor, not from the host process, so two ends in
// one process can differ. After construction only the interrupt flag and the two captured texts
// change.
class SimEnvironment final : public Environment {
 public:
  SimEnvironment(std::map<std::string, std::string> variables, std::string directory, std::string program_path,
                 uint32_t free_memory = kMaxFreeMemory)
      : variables_(std::move(variables)),
        directory_(std::move(directory)),
        program_path_(std::move(program_path)),
        free_memory_(free_memory) {}

  std::optional<std::string> variable(const std::string& name) override {
    // A lookup with `find` leaves the map as it was, where `operator[]` would insert the missing
    // name. A variable set to an empty string is still returned as a value, distinct from one that
    // is not set.
    const auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  std::string current_directory() override { return directory_; }
  std::string program_path() override { return program_path_; }
  uint32_t free_memory() override { return free_memory_; }
  // Only the request is noted for a test to check; no signal handling of the process changes.
  void ignore_interrupts() override { interrupts_ignored_ = true; }
  void expect_line(const std::string&) override {}
  // The simulated line is never a standard stream: both are kept for the test to read.
  void write_output(std::string_view text) override { output_.append(text); }
  void write_error(std::string_view text) override { errors_.append(text); }
  bool output_is_interactive() override { return false; }

  bool interrupts_ignored() const { return interrupts_ignored_; }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  std::map<std::string, std::string> variables_;
  std::string directory_;
  std::string program_path_;
  uint32_t free_memory_;
  bool interrupts_ignored_ = false;
  std::string output_;
  std::string errors_;
};

}  // namespace tandro::sim
