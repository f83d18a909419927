// The process as the program's Environment.
//
// Which of the standard streams is the line is asked of the link identity once the line has
// been opened; before that, the device the settings named stands for it, in any of its forms
// (line_device.h, with or without "+telnet"): "stdio" is standard input and output, "fd:N"
// descriptor N, a path the terminal it names (compared by device number, without opening
// it). Whatever refers to the same terminal, file or socket as the line is the line too.
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/link_identity.h"

namespace tandro {

class PosixEnvironment final : public Environment {
 public:
  explicit PosixEnvironment(const LinkIdentity& link) : link_(link) {}

  std::optional<std::string> variable(const std::string& name) override;
  std::string current_directory() override;
  std::string program_path() override;
  uint32_t free_memory() override;
  void ignore_interrupts() override;
  void expect_line(const std::string& device) override { expected_ = device; }
  void write_output(std::string_view text) override;
  void write_error(std::string_view text) override;
  bool output_is_interactive() override;

 private:
  // True when fd is (or refers to the same thing as) the line or the line to be.
  bool is_line(int fd) const;

  const LinkIdentity& link_;
  std::string expected_;
};

}  // namespace tandro
