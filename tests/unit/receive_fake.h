// A receiving end on fakes, driven frame by frame.
//
//   ReceiveRig r;                               // files land in r.dir
//   r.header("A.TXT", content, 1024, 1);        // an 'O' packet, as a sender would build it
//   r.block('D', 1);                            // block 1 of `content` as a 'D' packet
//   EXPECT_EQ(r.replies(), (Replies{{'A', 1}}));
//   r.signal('C');                              // end of the file
//
// Frames are built by the pure encoders and put into the fake driver's receive buffer, then
// the session's poll_receive takes them in. Everything the session sends is decoded back
// into packets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "wire/frame.h"
#include "wire/file_header.h"
#include "session.h"
#include "support/wire_frames.h"
#include "temp_dir.h"
#include "wire/data_packet.h"

namespace tandro::fake {

// One packet the session sent: its code and, for ACK/NAK/SEEK, the block.
struct SentReply {
  char code;
  uint16_t block;
  bool operator==(const SentReply&) const = default;
};
using Replies = std::vector<SentReply>;

inline std::ostream& operator<<(std::ostream& os, const SentReply& r) {
  return os << r.code << r.block;
}

struct ReceiveRig {
  ReceiveRig() {
    serial.speed = 38400;
    environment.cwd = dir.path();
    s.options.full_screen = 0;
    s.run_context.buffer_budget = 8192;
  }

  // Bytes straight onto the line, then one poll.
  void raw(const std::vector<uint8_t>& bytes) {
    serial.queue(bytes);
    s.receiver.poll_receive();
  }
  void frame(uint8_t code, const std::vector<uint8_t>& payload) {
    raw(encode_frame(code, payload.data(), payload.size(), false));
  }
  void signal(char code) { frame(static_cast<uint8_t>(code), {}); }

  FileHeader make_header(const std::string& name, int32_t size, uint16_t block_size, uint8_t number) {
    FileHeader h;
    for (size_t i = 0; i < name.size() && i < h.name.size(); ++i) h.name[i] = static_cast<uint8_t>(name[i]);
    h.size = size;
    h.block_size = block_size;
    h.block_count = static_cast<uint16_t>(FileHeader::blocks_for(size, block_size));
    h.time = 0x6000;  // 12:00:00
    h.date = 0x5A21;  // 2025-01-01
    h.file_number = number;
    return h;
  }
  void send_header(const FileHeader& h) {
    const auto bytes = h.encode();
    sent = h;
    frame('O', std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  // Announces `data` as file `name`.
  void header(const std::string& name, const std::string& data, uint16_t block_size, uint8_t number = 1) {
    content = data;
    send_header(make_header(name, static_cast<int32_t>(data.size()), block_size, number));
  }

  // The bytes of block n of `content`, exchanged with `set` as a sender would.
  std::vector<uint8_t> block_bytes(uint16_t n, const SubstitutionSet& set) const {
    const size_t start = static_cast<size_t>(n - 1) * sent.block_size;
    std::vector<uint8_t> bytes(content.begin() + static_cast<long>(start),
                               content.begin() + static_cast<long>(std::min(content.size(), start + sent.block_size)));
    exchange_block(bytes.data(), bytes.size(), set);
    return bytes;
  }
  // The payload of a data packet of block n: 'D' with number and set, 'E' with the set,
  // 'F' bare.
  std::vector<uint8_t> data_payload(char code, uint16_t n, const SubstitutionSet& set = kDefaultSet) const {
    std::vector<uint8_t> p;
    if (code == 'D') {
      p.push_back(sent.file_number);
      p.push_back(static_cast<uint8_t>(n));
      p.push_back(static_cast<uint8_t>(n >> 8));
    }
    if (code != 'F') {
      for (const uint8_t b : set) p.push_back(b);
    }
    for (const uint8_t b : block_bytes(n, set)) p.push_back(b);
    return p;
  }
  void block(char code, uint16_t n, const SubstitutionSet& set = kDefaultSet) {
    frame(static_cast<uint8_t>(code), data_payload(code, n, set));
  }
  // A data frame whose CRC no longer matches (one payload byte changed on the line).
  void damaged(char code, uint16_t n) {
    const auto p = data_payload(code, n);
    auto f = encode_frame(static_cast<uint8_t>(code), p.data(), p.size(), false);
    hit_last_byte(f);
    raw(f);
  }
  // Changes the last payload byte of a frame without making it a frame byte.
  static void hit_last_byte(std::vector<uint8_t>& f) {
    uint8_t& last = f[f.size() - 2];
    last ^= 0x01;
    if (last == 0x02 || last == 0x11 || last == 0x13 || last == 0x1B || last == 0x1E) last ^= 0x03;
  }

  // Every frame sent since the last call, as its code and payload; the transmit record is
  // then cleared.
  std::vector<std::pair<char, std::vector<uint8_t>>> sent_frames() {
    std::vector<std::pair<char, std::vector<uint8_t>>> out;
    for (test::SplitFrame& f : test::split_wire(serial.sent)) {
      if (!f.crc_good()) f.payload.clear();
      out.emplace_back(static_cast<char>(f.code), std::move(f.payload));
    }
    serial.sent.clear();
    return out;
  }
  // The same as replies: ACK, NAK and SEEK with their block, every other packet with 0.
  Replies replies() {
    Replies out;
    for (const auto& [code, payload] : sent_frames()) {
      const bool reply = (code == 'A' || code == 'N' || code == 'S') && payload.size() == 3;
      out.push_back({code, reply ? static_cast<uint16_t>(payload[1] | payload[2] << 8) : uint16_t{0}});
    }
    return out;
  }
  // Console text since the last call.
  std::string text() {
    std::string t = std::move(console.text);
    console.text.clear();
    return t;
  }

  TempDir dir;
  FakePlatform fakes;
  ScriptedSerial& serial = fakes.serial;
  FakeClock& clock = fakes.clock;
  FakeKeyboard& keyboard = fakes.keyboard;
  FakeConsole& console = fakes.console;
  FakeEnvironment& environment = fakes.environment;
  Session s{fakes.platform};

  std::string content;
  FileHeader sent;
};

}  // namespace tandro::fake
