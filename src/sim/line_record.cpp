/*
 * Turns recorded faults and traces into readable text and byte strings, and cuts raw bytes into
 * frames. The trace methods flatten their records into strings that find_frames can take, and
 * frame_codes reduces its result to one letter a frame. The functions keep no state and leave
 * their input unchanged.
 */
#include "sim/line_record.h"

#include <cstdio>

namespace tandro::sim {

namespace {
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEsc = 0x1B;
}  // namespace

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::bit_error: return "bit error";
    case FaultKind::burst_start: return "burst start";
    case FaultKind::burst_end: return "burst end";
    case FaultKind::drop: return "drop";
    case FaultKind::duplicate: return "duplicate";
    case FaultKind::insert: return "insert";
    case FaultKind::lose_frame: return "lose frame";
    case FaultKind::flip_stx: return "flip 02h";
    case FaultKind::flip_code: return "flip code";
    case FaultKind::truncate: return "truncate";
    case FaultKind::xoff_injected: return "XOFF injected";
    case FaultKind::stall_start: return "stall start";
    case FaultKind::stall_end: return "stall end";
    case FaultKind::cts_low_start: return "CTS low";
    case FaultKind::cts_low_end: return "CTS back";
    case FaultKind::carrier_drop: return "carrier drop";
    case FaultKind::hang_up: return "hang-up";
  }
  return "?";
}

const char* dir_name(Dir d) {
  switch (d) {
    case Dir::a_to_b: return "A>B";
    case Dir::b_to_a: return "B>A";
    case Dir::both: return "A=B";
  }
  return "?";
}

size_t count_faults(const FaultLog& log, FaultKind kind) {
  size_t n = 0;
  for (const FaultRecord& r : log) n += r.kind == kind ? 1 : 0;
  return n;
}

std::string describe(const FaultRecord& r) {
  char text[96];
  // The longest line, with the largest time and offset and "XOFF injected", is 58 characters, so
  // it fits the buffer. The cast matches %llu whatever type uint64_t is on the platform.
  std::snprintf(text, sizeof text, "%u ms %s %s @%llu (%02x)", r.ms, dir_name(r.dir), fault_name(r.kind),
                static_cast<unsigned long long>(r.offset), r.detail);
  return text;
}

std::string LineTrace::sent_bytes() const {
  std::string out;
  out.reserve(sent.size());
  for (const TraceByte& t : sent) out.push_back(static_cast<char>(t.byte));
  return out;
}

std::string LineTrace::kept_bytes() const {
  std::string out;
  out.reserve(arrived.size());
  for (const TraceByte& t : arrived) {
    // Bytes taken as flow control, overrun or lost stay in the trace but are left out here, giving
    // the stream that entered the input buffer.
    if (t.fate == Fate::kept) out.push_back(static_cast<char>(t.byte));
  }
  return out;
}

// Bytes outside a frame are skipped. For 02 51 41 1B 02 the result is a terminated frame at offset
// 0, length 4, code 51h, then an unterminated one at offset 4, length 1, code 0.
std::vector<Frame> find_frames(std::string_view bytes) {
  std::vector<Frame> frames;
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) != kStx) {
      ++i;
      continue;
    }
    Frame f{i, 1, 0, false};
    size_t j = i + 1;
    if (j < bytes.size() && static_cast<uint8_t>(bytes[j]) != kStx) {
      f.code = static_cast<uint8_t>(bytes[j]);
      // A code byte of 1Bh is an empty frame that ends at once.
      if (f.code == kEsc) {
        f.terminated = true;
        f.length = 2;
        frames.push_back(f);
        i = j + 1;
        continue;
      }
      ++j;
    }
    while (j < bytes.size()) {
      const uint8_t b = static_cast<uint8_t>(bytes[j]);
      // Stops without consuming the 02h, so the outer loop starts the next frame on it; a 1Bh is
      // consumed first and so counts in the length.
      if (b == kStx) break;
      ++j;
      if (b == kEsc) {
        f.terminated = true;
        break;
      }
    }
    f.length = j - i;
    frames.push_back(f);
    i = j;
  }
  return frames;
}

std::string frame_codes(std::string_view bytes) {
  std::string codes;
  // A frame without a code letter adds a zero byte, which keeps positions in step with the frames;
  // use the string's size, not a C string length.
  for (const Frame& f : find_frames(bytes)) codes.push_back(static_cast<char>(f.code));
  return codes;
}

}  // namespace tandro::sim
