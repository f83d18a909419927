// Any bytes into the frame assembler, in runs of any length.
//
// Input: one byte that sets the run length, then the bytes as they come off the line. The
// frames must be the same as when the bytes come one at a time; no payload may be longer
// than its code allows; a good frame, encoded again, must come back as the same frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "packet/frame_assembler.h"
#include "wire/frame.h"

using tandro::fuzz::fail;

namespace {

struct Taken {
  uint8_t code;
  std::vector<uint8_t> payload;
  tandro::Verdict verdict;
  bool operator==(const Taken&) const = default;
};

struct Count : tandro::FrameReporter {
  size_t bytes = 0;
  void dropped(size_t n, tandro::DropReason) override { bytes += n; }
};

std::vector<Taken> assemble(const uint8_t* data, size_t size, size_t run) {
  Count count;
  tandro::FrameAssembler a(count);
  std::vector<Taken> out;
  for (size_t i = 0; i < size; i += run) {
    const size_t n = std::min(run, size - i);
    a.push(std::span<const uint8_t>(data + i, n), [&](const tandro::Frame& f) {
      out.push_back({f.code, std::vector<uint8_t>(f.payload.begin(), f.payload.end()), f.verdict});
    });
  }
  if (count.bytes > size) fail("more bytes dropped than fed");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t run = 1 + data[0];
  const std::vector<Taken> by_runs = assemble(data + 1, size - 1, run);
  if (by_runs != assemble(data + 1, size - 1, 1)) fail("the frames depend on how the bytes were split");
  for (const Taken& t : by_runs) {
    const auto rule = tandro::payload_rule(t.code);
    if (t.payload.size() > (rule ? rule->max : 0)) fail("a payload longer than its code allows");
    if (t.verdict != tandro::Verdict::kGood) continue;
    const auto again = tandro::encode_frame(t.code, t.payload.data(), t.payload.size(), false);
    const std::vector<Taken> back = assemble(again.data(), again.size(), again.size());
    if (back.size() != 1 || !(back[0] == t)) fail("a good frame encoded again came back changed");
  }
  return 0;
}
