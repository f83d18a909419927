// A whole run of the program (Session::run: handshake, sending a file, receiving, the
// closing) against a remote whose every packet comes from the fuzzer, framed with valid
// CRCs and paced in time.
//
// Input: one configuration byte (bits 0-1 the block size 2/64/1024/4096, then -NM, -A,
// -W1, -R, -O, and bit 7 the full-screen display), then records, each an operation byte and
// its operands:
//
//   op >> 5  what
//   0, 1     a packet of code kCodes[op & 15]; op & 16 the resync ESC first; length byte,
//            payload
//   2        a reply: op & 3 picks 'A', 'N', 'S' or 'M'; file number (byte), block (2 bytes)
//   3        a ready packet, 'R' when op & 1 else 'Q': flags 1 (byte), block size and ACK
//            window (2 bytes each); the rest as a conforming sender fills it
//   4        silence: nothing arrives for 4 x (byte) ticks
//   5        raw bytes, no frame: length byte, bytes
//   6        an end signal: op & 3 picks 'C', 'K', 'P' or 'Z'
//   7        a file header for IN.BIN (file number, size 2 bytes) and, when op & 1, its
//            first block as 'D'
//
// Each record arrives two ticks after the one before. Once the input is used up the line
// stays quiet for a while and then hangs up, so every run ends; one that does not is a
// time-out finding. The program sends OUT.BIN from the scratch tree; the checks are those
// of every target (the tree, the console) and an exit code from the documented set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "wire/ready_packet.h"

namespace {

using namespace tandro;
using fuzz::fail;
using fuzz::Input;

constexpr uint8_t kCodes[16] = {'A', 'C', 'D', 'E', 'F', 'H', 'K', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'V', 'Z'};

// The remote: bytes scheduled by tick; a hang-up once everything is taken and the line has
// been quiet long enough.
class ScheduledLine final : public SerialDriver {
 public:
  explicit ScheduledLine(Clock& clock) : clock_(clock) {}
  bool open(const std::string&, std::string*) override { return true; }
  void close() override {}
  bool set_speed(int32_t) override { return true; }
  int32_t speed_bps() override { return 19200; }
  uint32_t rx_available() override {
    release();
    return static_cast<uint32_t>(ready_.size());
  }
  uint32_t tx_pending() override { return 0; }
  bool put(uint8_t) override {
    ++sent;
    return true;
  }
  std::optional<uint8_t> get() override {
    release();
    if (ready_.empty()) return std::nullopt;
    const uint8_t b = ready_.front();
    ready_.pop_front();
    return b;
  }
  ModemStatus status() override {
    const bool gone = pending_.empty() && ready_.empty() && clock_.ticks_now() > last_tick_ + 2000;
    return {!gone, true, gone};
  }
  void purge_output() override {}
  void purge_input() override { ready_.clear(); }
  void set_flow_mask(uint8_t) override {}
  void set_rts(bool) override {}

  void schedule(uint32_t tick, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) pending_.push_back({tick, b});
    if (tick > last_tick_) last_tick_ = tick;
  }
  uint64_t sent = 0;

 private:
  void release() {
    const uint32_t now = clock_.ticks_now();
    while (!pending_.empty() && pending_.front().tick <= now) {
      ready_.push_back(pending_.front().byte);
      pending_.pop_front();
    }
  }
  struct Timed {
    uint32_t tick;
    uint8_t byte;
  };
  Clock& clock_;
  std::deque<Timed> pending_;
  std::deque<uint8_t> ready_;
  uint32_t last_tick_ = 0;
};

std::vector<uint8_t> frame(uint8_t code, const std::vector<uint8_t>& payload, bool resync = false) {
  return encode_frame(code, payload.data(), payload.size(), resync);
}

std::vector<uint8_t> ready_bytes(uint8_t flags1, uint16_t block_size, uint16_t window) {
  ReadyPacket r;
  std::memcpy(r.version.data(), kReadyVersion, sizeof kReadyVersion);
  r.flags1 = flags1;
  r.block_size = block_size;
  r.ack_window = window;
  r.file_count = 1;
  r.batch_bytes = 300;
  const auto a = r.encode();
  return {a.begin(), a.end()};
}

// Schedules the records of the input on the line, from tick `start`.
void schedule(Input& in, ScheduledLine& line, uint32_t start) {
  uint32_t tick = start;
  // The remote says hello and answers at once, so most runs get past the handshake.
  std::vector<uint8_t> hello = {'\r', 'T', 'D', '*'};
  for (const uint8_t flags : {0x04, 0x84}) {
    const auto h = frame('R', ready_bytes(flags, 1024, 8));
    hello.insert(hello.end(), h.begin(), h.end());
    hello.push_back('\r');
  }
  line.schedule(tick, hello);
  while (!in.empty()) {
    tick += 2;
    const uint8_t op = in.byte();
    std::vector<uint8_t> bytes;
    switch (op >> 5) {
      case 0:
      case 1:
        bytes = frame(kCodes[op & 15], in.bytes(in.byte()), (op & 16) != 0);
        break;
      case 2: {
        const uint8_t file = in.byte();
        const uint16_t block = in.word();
        std::vector<uint8_t> p = {file, static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)};
        if ((op & 3) == 3) p.resize(41, 0);
        bytes = frame("ANSM"[op & 3], p);
        break;
      }
      case 3: {
        const uint8_t flags = in.byte();
        const uint16_t size = in.word();
        const uint16_t window = in.word();
        bytes = frame((op & 1) ? 'R' : 'Q', ready_bytes(flags, size, window));
        bytes.push_back('\r');
        break;
      }
      case 4:
        tick += 4u * in.byte();
        break;
      case 5:
        bytes = in.bytes(in.byte());
        break;
      case 6:
        bytes = frame("CKPZ"[op & 3], {});
        break;
      case 7: {
        FileHeader hd;
        std::memcpy(hd.name.data(), "IN.BIN", 6);
        hd.file_number = in.byte();
        hd.size = in.word();
        hd.block_size = 1024;
        hd.block_count = static_cast<uint16_t>(FileHeader::blocks_for(hd.size, hd.block_size));
        const auto enc = hd.encode();
        bytes = frame('O', {enc.begin(), enc.end()});
        if ((op & 1) && hd.block_count > 0) {
          std::vector<uint8_t> d = {hd.file_number, 1, 0};
          d.insert(d.end(), kDefaultSet.begin(), kDefaultSet.end());
          d.resize(d.size() + hd.block_length(1), 0x41);
          const auto df = frame('D', d);
          bytes.insert(bytes.end(), df.begin(), df.end());
        }
        break;
      }
    }
    line.schedule(tick, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in(data, size);
  const uint8_t config = in.byte();
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  fuzz::empty_download_dir();

  fuzz::FuzzClock clock;
  ScheduledLine line(clock);
  fuzz::NoKeyboard keyboard;
  const bool full_screen = (config & 0x80) != 0;
  sim::SimConsole console(sim::ConsoleConfig{full_screen, 80, 25});
  sim::SimEnvironment environment({}, scratch.dl, "/nonexistent/tandro");
  PosixFileSystem files;
  Platform platform{line, clock, keyboard, console, environment, files};

  static const char* const kSizes[] = {"-S2", "-S64", "-S1024", "-S4096"};
  std::vector<std::string> words = {"tandro", "-P1", "-LFDSZ.LOG", "-NO" + scratch.dupes, kSizes[config & 3]};
  if (config & 0x04) words.push_back("-NM");
  if (config & 0x08) words.push_back("-A");
  if (config & 0x10) words.push_back("-W1");
  if (config & 0x20) words.push_back("-R");
  if (config & 0x40) words.push_back("-O");
  if (!full_screen) words.push_back("-NF");
  words.push_back(scratch.src_file);
  schedule(in, line, clock.ticks + 5);

  int code;
  {
    Session session(platform);
    fuzz::current_console() = &console;
    code = session.run(words);
    fuzz::current_console() = nullptr;
  }
  if (fuzz::verbose()) std::fprintf(stderr, "--- console ---\n%s\n---------------\n", console.plain_text().c_str());
  static const int kCodesAllowed[] = {0, 1, 2, 3, 4, 5, 10, 11, 99};
  if (std::find(std::begin(kCodesAllowed), std::end(kCodesAllowed), code) == std::end(kCodesAllowed)) {
    fail("an exit code outside the documented set:", std::to_string(code));
  }
  fuzz::check_console(console);
  fuzz::check_tree();
  fuzz::empty_download_dir();
  return 0;
}
