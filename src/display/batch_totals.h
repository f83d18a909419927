// The batch-wide counters behind the status lines: byte counts, start ticks and throughput
// of both directions, and the per-file error-line counters.
#pragma once

#include <cstdint>

namespace tandro {

struct BatchTotals {
  uint32_t rx_file_start_tick = 0;
  uint32_t tx_file_start_tick = 0;
  uint32_t batch_start_tick = 0;
  int32_t rx_batch_bytes = 0;
  int32_t tx_batch_bytes = 0;
  int32_t rx_skipped_bytes = 0;
  int32_t tx_skipped_bytes = 0;
  int32_t rx_done_bytes = 0;
  int32_t tx_done_bytes = 0;
  int32_t rx_file_bytes = 0;
  int32_t tx_file_bytes = 0;
  uint16_t rx_cps = 0;
  uint16_t tx_cps = 0;
  uint16_t rx_file_count = 0;
  uint16_t tx_file_count = 0;
  uint16_t rx_error_count = 0;
  uint16_t tx_error_count = 0;
};

}  // namespace tandro
