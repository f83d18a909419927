// The frames among bytes that went on the line, split by the program's own assembler.
//
//   for (const SplitFrame& f : split_wire(line.sent)) ...
//
// Only whole frames come out; the bytes of a frame not yet ended are left out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "packet/frame_assembler.h"

namespace tandro::test {

struct SplitFrame {
  uint8_t code = 0;
  std::vector<uint8_t> payload;  // as much as came out, up to the code's longest payload
  Verdict verdict = Verdict::kDamaged;
  bool resync = false;  // a lone ESC went right before the STX

  bool crc_good() const { return verdict != Verdict::kDamaged; }
};

inline std::vector<SplitFrame> split_wire(std::span<const uint8_t> bytes) {
  struct Resync : FrameReporter {
    bool seen = false;
    void dropped(size_t, DropReason reason) override { seen = reason == DropReason::kResync; }
  } resync;
  FrameAssembler assembler(resync);
  std::vector<SplitFrame> out;
  assembler.push(bytes, [&](const Frame& f) {
    out.push_back({f.code, std::vector<uint8_t>(f.payload.begin(), f.payload.end()), f.verdict, resync.seen});
    resync.seen = false;
  });
  return out;
}

}  // namespace tandro::test
