// A Session on a scripted line, for the tests of the sending side.
//
//   TransmitFixture f;                       // defaults set for a transfer at 2400 bps
//   f.line().peer = [&](fake::ScriptedSerial& line) { ... };  // whenever the program polls
//   f.session.transmitter.send_file(f.dir.write("A.BIN", data));
//   for (const Frame& fr : f.frames()) ...
//
// The line records every byte the program sends and hands it the bytes a test queued; its
// output count is whatever the test sets. `frames()` splits the bytes sent into frames and
// unsubstitutes their payloads; the scripted peer answers with frames built by encode_frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "wire/frame.h"
#include "platform/platform.h"
#include "session.h"
#include "support/wire_frames.h"
#include "temp_dir.h"
#include "wire/reply.h"

namespace tandro::test {

using Bytes = std::vector<uint8_t>;

struct Frame {
  uint8_t code = 0;
  Bytes payload;
  bool good = true;   // CRC agrees (always for frames without payload)
  bool resync = false;  // an ESC went before the STX

  // For data frames: the block number of a 'D'.
  uint16_t d_block() const { return static_cast<uint16_t>(payload[1] | (payload[2] << 8)); }
};

// Splits bytes as they went on the line into frames.
inline std::vector<Frame> split_frames(const Bytes& wire, size_t from = 0) {
  std::vector<Frame> out;
  const std::span<const uint8_t> bytes(wire);
  for (SplitFrame& s : split_wire(bytes.subspan(std::min(from, wire.size())))) {
    out.push_back({s.code, std::move(s.payload), s.crc_good(), s.resync});
  }
  return out;
}

inline Bytes frame_of(uint8_t code, const Bytes& payload) {
  return encode_frame(code, payload.data(), payload.size(), false);
}

inline Bytes reply_frame(uint8_t code, uint8_t file_number, uint16_t block) {
  const auto p = Reply{file_number, block}.encode();
  return frame_of(code, Bytes(p.begin(), p.end()));
}

// Hands out the whole frames among the bytes sent since the last call; a frame still being
// sent waits for the next one.
class FrameReader {
 public:
  std::vector<Frame> take(const Bytes& sent) {
    std::vector<Frame> out;
    size_t cut = sent.size();
    while (cut > seen_ && sent[cut - 1] != kFrameEsc) --cut;
    if (cut > seen_) {
      out = split_frames(Bytes(sent.begin() + static_cast<long>(seen_), sent.begin() + static_cast<long>(cut)));
      seen_ = cut;
    }
    return out;
  }

 private:
  size_t seen_ = 0;
};

// A session ready to send at 2400 bps with 1024-byte blocks: the figures of the worked
// examples (ACK time-out 674 ticks, output limit 150 bytes).
struct TransmitFixture {
  TransmitFixture() {
    p.serial.speed = 2400;
    Options& o = session.options;
    o.effective_speed = 2400;
    o.open_speed = 2400;
    o.block_size = 1024;
    session.events.four_block_ms = (1024 * 10000 / 2400) * 4;
    session.run_context.buffer_budget = 32768;
    session.flow.disk_depth = 0;
    p.environment.cwd = dir.path();
  }

  const std::string& text() const { return p.console.text; }
  fake::ScriptedSerial& line() { return p.serial; }
  uint32_t now() const { return p.clock.ticks; }

  // The block numbers of the data frames sent, in order ('E' and 'F' follow the one before).
  std::vector<uint16_t> data_blocks() const {
    std::vector<uint16_t> out;
    uint16_t last = 0;
    for (const Frame& f : frames()) {
      if (f.code == 'D') last = f.d_block();
      else if (f.code == 'E' || f.code == 'F') ++last;
      else continue;
      out.push_back(last);
    }
    return out;
  }
  std::string codes() const {
    std::string out;
    for (const Frame& f : frames()) out.push_back(static_cast<char>(f.code));
    return out;
  }
  // Every frame sent, and those sent since the last call to new_frames.
  std::vector<Frame> frames() const { return split_frames(p.serial.sent); }
  std::vector<Frame> new_frames() { return reader_.take(p.serial.sent); }

  fake::TempDir dir;
  fake::FakePlatform p;
  Session session{p.platform};

 private:
  FrameReader reader_;
};

}  // namespace tandro::test
