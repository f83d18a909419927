// What the start-up settles about the program itself, read by the parts that open files.
#pragma once

#include <cstdint>
#include <string>

namespace tandro {

struct RunContext {
  // The program's own path: where its configuration file is looked for, and a file that no
  // incoming name may replace.
  std::string program_path;
  // Bytes each file buffer may take: from the free memory at start-up, and again once the
  // handshake knows whether files go one way or both.
  uint16_t buffer_budget = 0;
};

}  // namespace tandro
