// Structured input for a receiving session: the harness frames every packet with a valid
// CRC, so the fuzzer gets past the check into what each handler does with a payload.
//
// Input: one configuration byte (see RigConfig), then records, each an operation byte and
// its operands:
//
//   op >> 5  what                                   operands
//   0        a packet of code kCodes[op & 31]       length (2 bytes LE), payload
//   1        the same with the resync ESC before it length, payload
//   2        the same, one payload byte damaged     length, payload, which byte
//   3        a data packet as a sender would build  see below
//   4        a file header as a sender would build  name choice, blocks, tail, file number
//   5        silence                                ticks / 8
//   6        raw bytes, no frame                    length (1 byte), bytes
//   7        a ready packet ('R' or 'Q'), or chat   41 bytes of ready packet / 1 + text
//
// Data packets of op 3 model an honest sender over a bad line: op & 3 picks 'D' (with the
// block number from the next two bytes), 'E' or 'F' (the block after the sender's last);
// op & 4 takes a new substitution set from the input ('D' and 'E'); op & 8 damages the
// frame and op & 16 loses it on the line (its STX is hit and turns into the next input
// byte). The block's bytes are a function of the file number and the block number, so the
// harness knows what every file must hold: a file that the session counts as received is
// checked byte for byte, as long as every data packet of that file came from op 3 (raw
// frames and bare data codes from ops 0-2 and 6 are a lying sender, which no receiver can
// catch, and only switch the content check off).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "wire/data_packet.h"

namespace {

using tandro::FileHeader;
using tandro::SubstitutionSet;
using tandro::fuzz::FuzzRig;
using tandro::fuzz::Input;
using tandro::fuzz::RigConfig;
using tandro::fuzz::fail;

// The sixteen codes, then codes that no handler has.
constexpr uint8_t kCodes[32] = {'A', 'C', 'D', 'E', 'F', 'H', 'K', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'V', 'Z',
                                '@', 'B', 'G', 'X', 'Y', 'a', 'c', 'd', 'z', 0x1B, 0x02, 0x18, 0x1E, 0x7F, 0x80, 0xFF};

// The bytes of block n of the file with this number: what an honest sender would send.
std::vector<uint8_t> block_content(uint8_t file_number, uint16_t n, uint16_t length) {
  std::vector<uint8_t> out(length);
  uint32_t x = 0x9E3779B9u * (file_number + 1u) ^ (0x85EBCA6Bu * n);
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Plenty of the values that need substitution or exchange.
    b = (x & 7) == 0 ? static_cast<uint8_t>("\x02\x11\x13\x18\x1b\x1e\x91\x9b"[(x >> 3) & 7])
                     : static_cast<uint8_t>(x >> 24);
  }
  return out;
}

const char* const kNames[] = {
    "FUZZ.BIN", "SECOND.DAT", "../x",   "/etc/passwd", "C:\\x",      "a\\..\\b",    ".",
    "..",       "",           "LINK.TXT", "TANDRO.CFG", "DSZ.LOG",   "\x1b]0;pwn\x07", "ABCDEFGHIJKLM",
    "FOO/",     ".profile",   ("x\x9b" "2J"), "victim.txt", "OUT.BIN",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// The honest sender: the header it announced last and where it stands in that file.
struct Sender {
  FileHeader header;
  bool honest = false;   // every data packet of this file so far came from op 3
  uint16_t last = 0;     // the number of the last data packet sent (or lost)
  SubstitutionSet set = tandro::kDefaultSet;
};

class Run {
 public:
  Run(const uint8_t* data, size_t size) : in_(data, size), rig_(RigConfig::from(in_.byte())) {}

  void go() {
    announce(rig_.header("FUZZ.BIN", 1, 5));
    while (!in_.empty()) {
      const Before before = snapshot();
      record();
      verify(before);
    }
    const Before before = snapshot();
    rig_.finish();
    verify(before);
    rig_.check();
  }

 private:
  struct Before {
    uint16_t files_received;
    std::string path;
    FileHeader header;
    bool honest;
  };

  Before snapshot() {
    auto& s = rig_.s();
    return {s.completion.files_received, s.incoming.state.file.name(), s.incoming.state.header,
            sender_.honest && s.incoming.file_open() && same_file(s.incoming.state.header, sender_.header)};
  }

  static bool same_file(const FileHeader& a, const FileHeader& b) {
    return a.size == b.size && a.block_size == b.block_size && a.block_count == b.block_count &&
           a.file_number == b.file_number;
  }

  // A file counted as received must be whole: its size, and its bytes when known.
  void verify(const Before& b) {
    const uint16_t now = rig_.s().completion.files_received;
    if (now == b.files_received) return;
    if (now != b.files_received + 1) fail("more than one file completed by one packet");
    std::ifstream f(tandro::resolve_path(rig_.s().platform.environment, b.path), std::ios::binary);
    if (!f) fail("a file counted as received is not there:", b.path);
    const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (static_cast<int64_t>(got.size()) != b.header.size) {
      fail("a file counted as received has the wrong size:", b.path + " " + std::to_string(got.size()) +
                                                                 " != " + std::to_string(b.header.size));
    }
    if (!b.honest) return;
    std::string want;
    for (uint32_t n = 1; n <= b.header.block_count; ++n) {
      const auto c = block_content(b.header.file_number, static_cast<uint16_t>(n), b.header.block_length(n));
      want.append(c.begin(), c.end());
    }
    if (got != want) {
      size_t at = 0;
      while (at < got.size() && got[at] == want[at]) ++at;
      fail("a file counted as received differs from what was sent, first at byte", std::to_string(at));
    }
  }

  void announce(const FileHeader& h) {
    sender_.header = h;
    sender_.honest = true;
    sender_.last = 0;
    rig_.send_header(h);
  }

  void record() {
    const uint8_t op = in_.byte();
    switch (op >> 5) {
      case 0:
      case 1:
      case 2:
        plain_packet(op);
        break;
      case 3:
        data_packet(op);
        break;
      case 4:
        header(op);
        break;
      case 5:
        rig_.advance(static_cast<uint32_t>(in_.byte()) * 8);
        break;
      case 6: {
        sender_.honest = false;
        const auto raw = in_.bytes(in_.byte());
        rig_.feed(raw);
        break;
      }
      case 7:
        if (op & 1) {
          auto text = in_.bytes(1 + in_.byte() % 100);
          rig_.frame('H', text.data(), text.size(), (op & 2) != 0);
        } else {
          auto ready = in_.bytes(41);
          ready.resize(41);
          if (op & 4) std::memcpy(ready.data(), "Tandro 1.13\xE0", 13);
          rig_.frame((op & 2) ? 'R' : 'Q', ready.data(), ready.size());
        }
        break;
    }
  }

  void plain_packet(uint8_t op) {
    const uint8_t code = kCodes[op & 31];
    if (code == 'D' || code == 'E' || code == 'F' || code == 'O') sender_.honest = false;
    const uint16_t length = static_cast<uint16_t>(in_.word() % (tandro::kMaxPayload + 64));
    const auto payload = in_.bytes(length);
    auto frame = tandro::encode_frame(code, payload.data(), payload.size(), (op >> 5) == 1);
    if ((op >> 5) == 2 && frame.size() > 3) {
      uint8_t& hit = frame[2 + in_.byte() % (frame.size() - 3)];
      hit ^= 0x40;
    }
    rig_.feed(frame);
  }

  void data_packet(uint8_t op) {
    const FileHeader& h = sender_.header;
    uint8_t code = "DEFD"[op & 3];
    uint16_t n;
    if (code == 'D') {
      n = in_.word();
      // Mostly blocks of the file, sometimes anything at all.
      if (h.block_count != 0 && (n & 0x8000) == 0) n = static_cast<uint16_t>(1 + n % h.block_count);
    } else {
      n = static_cast<uint16_t>(sender_.last + 1);
    }
    if ((op & 4) && code != 'F') {
      const auto raw = in_.bytes(5);
      for (size_t i = 0; i < raw.size(); ++i) sender_.set[i] = raw[i];
    }
    if ((op & 3) == 3) {
      // A 'D' with the set that the sender would have chosen: exercise the normal case.
      sender_.set = tandro::kDefaultSet;
    }
    sender_.last = n;
    const uint16_t length = n >= 1 && n <= h.block_count ? h.block_length(n) : h.block_size;
    std::vector<uint8_t> block = block_content(h.file_number, n, length);
    tandro::exchange_block(block.data(), block.size(), sender_.set);
    std::vector<uint8_t> payload;
    if (code == 'D') {
      payload = {h.file_number, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    }
    if (code != 'F') payload.insert(payload.end(), sender_.set.begin(), sender_.set.end());
    payload.insert(payload.end(), block.begin(), block.end());
    auto frame = tandro::encode_frame(code, payload.data(), payload.size(), false);
    if (op & 16) {
      // Lost on the line: its STX is hit, so the rest arrives as bytes between frames. (A
      // frame that vanishes without any trace cannot be told from one never sent.)
      uint8_t hit = in_.byte();
      if (hit == tandro::kStx || hit == tandro::kFrameEsc) hit = 0x42;
      frame[0] = hit;
    }
    if (op & 8) {
      // A payload byte changed into another that still needs no escape.
      uint8_t& hit = frame[frame.size() - 2];
      hit ^= 0x01;
      if (hit == 0x02 || hit == 0x11 || hit == 0x13 || hit == 0x1B || hit == 0x1E) hit ^= 0x03;
    }
    rig_.feed(frame);
  }

  void header(uint8_t op) {
    const uint8_t choice = in_.byte();
    const uint16_t blocks = in_.byte();
    const uint8_t tail = in_.byte();
    const uint8_t number = in_.byte();
    FileHeader h = rig_.header("", number, blocks);
    if (choice < kNameCount) {
      std::memcpy(h.name.data(), kNames[choice], std::min<size_t>(std::strlen(kNames[choice]), h.name.size()));
    } else {
      const auto raw = in_.bytes(h.name.size());
      std::copy(raw.begin(), raw.end(), h.name.begin());
    }
    h.size = static_cast<int32_t>(blocks) * h.block_size + tail % h.block_size;
    h.block_count = static_cast<uint16_t>(FileHeader::blocks_for(h.size, h.block_size));
    if (op & 1) {
      // Values no conforming sender produces.
      h.block_size = in_.word();
      const uint32_t low = in_.word();
      h.size = static_cast<int32_t>(low | static_cast<uint32_t>(in_.word()) << 16);
      h.block_count = in_.word();
    }
    if (op & 2) {
      h.time = in_.word();
      h.date = in_.word();
    }
    announce(h);
  }

  Input in_;
  FuzzRig rig_;
  Sender sender_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Run(data, size).go();
  return 0;
}
