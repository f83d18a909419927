// The batch-wide counters behind the status lines: byte counts, start ticks and throughput
// of both directions, and the per-file error-line counters.
#pragma once

#include <cstdint>
#include <limits>

namespace tandro {

// total += amount, held within 32 bits: the totals are 32-bit signed, and a long batch or a
// remote that announces huge files must not overflow them.
inline void add_bytes(int32_t& total, int64_t amount) {
  const int64_t sum = static_cast<int64_t>(total) + amount;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  total = static_cast<int32_t>(sum > kMax ? kMax : sum < kMin ? kMin : sum);
}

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
  uint32_t rx_cps = 0;  // characters per second, wide: a fast link passes 65535
  uint32_t tx_cps = 0;
  uint16_t rx_file_count = 0;
  uint16_t tx_file_count = 0;
  uint16_t rx_error_count = 0;
  uint16_t tx_error_count = 0;
  uint16_t files_sent = 0;  // files whose end the remote confirmed
  // Parity on data frames ("fec"): incoming frames that needed it and the bytes it put
  // right; the parity our frames carry now and the most they carried (symbols per codeword,
  // 0 off), and the bytes the remote said it repaired in them.
  uint32_t rx_repaired_frames = 0;
  uint32_t rx_repaired_bytes = 0;
  uint8_t tx_parity = 0;
  uint8_t tx_parity_most = 0;
  uint32_t tx_repaired_bytes = 0;
};

}  // namespace tandro
