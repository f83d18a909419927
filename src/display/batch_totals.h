// The batch-wide counters behind the status lines: byte counts, start ticks and throughput
// of both directions, and the per-file error-line counters.
#pragma once

#include <cstdint>
#include <limits>

namespace tandro {

// total += amount, held within 48 bits: a remote that announces huge files must not
// overflow the totals, and no batch holds 256 TiB.
inline void add_bytes(int64_t& total, int64_t amount) {
  constexpr int64_t kMax = int64_t{1} << 48;
  const int64_t a = amount > kMax ? kMax : amount < -kMax ? -kMax : amount;
  const int64_t sum = total + a;
  total = sum > kMax ? kMax : sum < -kMax ? -kMax : sum;
}

struct BatchTotals {
  uint32_t rx_file_start_tick = 0;
  uint32_t tx_file_start_tick = 0;
  uint32_t batch_start_tick = 0;
  int64_t rx_batch_bytes = 0;
  int64_t tx_batch_bytes = 0;
  int64_t rx_skipped_bytes = 0;
  int64_t tx_skipped_bytes = 0;
  int64_t rx_done_bytes = 0;
  int64_t tx_done_bytes = 0;
  int64_t rx_file_bytes = 0;
  int64_t tx_file_bytes = 0;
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
