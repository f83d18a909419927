// Where the end of every file, in either direction, is told: the transfer log writes one
// line for it (its fields are described in driver/transfer_log.h). The parts that end files
// take this narrow interface, since the log itself belongs to the driver above them.
#pragma once

#include <cstdint>
#include <string>

namespace tandro {

class LogLineWriter {
 public:
  virtual ~LogLineWriter() = default;
  virtual void write_log_line(char letter, int32_t bytes, int32_t bps, uint16_t cps, uint16_t errors,
                              uint16_t second_counter, uint16_t last_block_length, const std::string& path) = 0;
};

}  // namespace tandro
