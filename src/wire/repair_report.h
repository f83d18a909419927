// The repair report ('T'): what the parity on data frames repaired, told back to their sender.
//
// Sent only between two ends that agreed the "fec" extension (wire/extensions.h), by the end
// that receives data frames with parity, to the end that sends them, so that the sender can
// set the amount of parity from what the line really does to its frames. Payload, 5 bytes,
// little-endian:
//
//   offset  width  field
//   0       2      frames with parity taken whole (repaired or not) since the last report
//   2       2      symbols the parity repaired in those frames
//   4       1      the most symbols repaired in one frame's worst codeword, at most 255
//
// Counts saturate at their field's top. A report that is lost only loses its counts: the next
// one carries the frames after it. The length, 5, is one no code one bit away from 'T' may
// carry with a good CRC ('V' carries 4 + 4n bytes, 'D' at least 9, 'P' none), so a report
// whose code letter is hit is a damaged packet, not some other one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tandro {

inline constexpr uint8_t kCodeRepairReport = 'T';
inline constexpr size_t kRepairReportSize = 5;

struct RepairReport {
  uint16_t frames = 0;
  uint16_t repaired = 0;
  uint8_t worst = 0;

  std::array<uint8_t, kRepairReportSize> encode() const {
    return {static_cast<uint8_t>(frames), static_cast<uint8_t>(frames >> 8), static_cast<uint8_t>(repaired),
            static_cast<uint8_t>(repaired >> 8), worst};
  }
  static RepairReport decode(const uint8_t* bytes) {
    return {static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), static_cast<uint16_t>(bytes[2] | (bytes[3] << 8)),
            bytes[4]};
  }
  // Counts one frame with parity and what was repaired in it.
  void add(uint16_t frame_repaired, uint8_t frame_worst) {
    frames = static_cast<uint16_t>(std::min<uint32_t>(frames + 1u, 0xFFFF));
    repaired = static_cast<uint16_t>(std::min<uint32_t>(repaired + uint32_t{frame_repaired}, 0xFFFF));
    worst = std::max(worst, frame_worst);
  }
};

}  // namespace tandro
