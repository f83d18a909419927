// The process as the program's Environment.
#pragma once

#include "platform/environment.h"

namespace tandro {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(const std::string& name) override;
  std::string current_directory() override;
  std::string program_path() override;
  uint32_t free_memory() override;
  void ignore_interrupts() override;
};

}  // namespace tandro
