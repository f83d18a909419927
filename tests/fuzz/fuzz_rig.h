// The common ground of the fuzz targets: one receiving Session on in-memory fakes, a scratch
// directory that lives as long as the fuzzing process, and the checks every run must pass.
//
//   FuzzRig rig(config_byte);          // a fresh Session, download directory emptied
//   rig.feed(bytes, n);                // bytes onto the line, then poll_receive until taken
//   rig.finish();                      // the end of a run: close the incoming file
//   rig.check();                       // aborts (a fuzz finding) when an invariant broke
//
// The line is a queue the harness fills; everything the session sends is kept. The clock
// moves one tick per idle and by whatever `advance` says. The console is the simulator's
// screen model, so remote text goes through the real display code; the check then looks at
// the raw transcript, which must never hold a byte that a terminal would take as a control
// other than CR, LF, BS and BEL.
//
// The scratch tree is <tmp>/tandro-fuzz-<pid>-XXXXXX with the download directory `dl` (the
// session's current directory), a sibling `outside` holding one file and a symbolic link
// in `dl` pointing at it (and the duplicate list), and `src` with a file to send; the check verifies that `outside`
// and `src` are untouched and that `dl` holds nothing but regular files under acceptable
// names (and the planted link).
#pragma once

#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "run/program_end.h"
#include "wire/frame.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "wire/file_header.h"
#include "receive/incoming_name.h"
#include "session.h"
#include "sim/sim_console.h"
#include "sim/sim_environment.h"
#include "support/scripted_serial.h"

namespace tandro::fuzz {

namespace fs = std::filesystem;

// With TANDRO_FUZZ_VERBOSE set, each rig prints its console as plain text when it ends, and
// a failing check prints it before aborting: for reading what a finding did.
inline bool verbose() {
  static const bool on = std::getenv("TANDRO_FUZZ_VERBOSE") != nullptr;
  return on;
}
// With TANDRO_FUZZ_SKIP_KNOWN set, targets pass over inputs of a finding that is already
// reported and kept as a regression, so that a long campaign looks for new ones.
inline bool skip_known() {
  static const bool on = std::getenv("TANDRO_FUZZ_SKIP_KNOWN") != nullptr;
  return on;
}
inline const sim::SimConsole*& current_console() {
  static const sim::SimConsole* console = nullptr;
  return console;
}

[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
  if (verbose() && current_console() != nullptr) {
    std::fprintf(stderr, "--- console ---\n%s\n---------------\n", current_console()->plain_text().c_str());
  }
  std::fprintf(stderr, "\n*** invariant broken: %s %s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// Reads a fuzzer's input as bytes, little-endian words and runs, giving zeros (and short
// runs) once it is used up, so a target never reads past the input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t word() {
    const uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
  std::vector<uint8_t> bytes(size_t n) {
    const size_t take = std::min<size_t>(n, static_cast<size_t>(end_ - p_));
    std::vector<uint8_t> out(p_, p_ + take);
    p_ += take;
    return out;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

class FuzzClock final : public Clock {
 public:
  uint32_t ticks_now() override { return ticks; }
  void idle() override { ++ticks; }
  uint32_t ticks = kFirstTick;
};

class NoKeyboard final : public Keyboard {
 public:
  bool present() override { return false; }
  bool key_waiting() override { return false; }
  uint16_t read_key() override { return 0; }
};

// The process-wide scratch tree, made on first use.
struct Scratch {
  std::string root, dl, outside, outside_file, dupes, src, src_file, src_text;
  static constexpr const char* kOutsideText = "outside: must never change\n";

  static Scratch& get() {
    static Scratch s;
    return s;
  }

 private:
  Scratch() {
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // A fuzzing process that was killed (a time-out, the end of a forked job) leaves its
    // tree behind: the trees are named by process, and those of processes gone are removed.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec)) {
      const std::string name = e.path().filename().string();
      int pid = 0;
      if (std::sscanf(name.c_str(), "tandro-fuzz-%d-", &pid) == 1 && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
        fs::remove_all(e.path(), ec);
      }
    }
    std::string pattern = std::string(base) + "/tandro-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make the scratch directory");
    root = pattern;
    dl = root + "/dl";
    outside = root + "/outside";
    outside_file = outside + "/victim.txt";
    fs::create_directories(dl);
    fs::create_directories(outside);
    std::ofstream(outside_file) << kOutsideText;
    // A duplicate list: a directory line (the files outside), a date line and name lines.
    dupes = outside + "/DUPES.LST";
    std::ofstream(dupes) << outside << "/ the directory outside\r\n12/31/99 files\r\nSECOND.DAT held "
                            "elsewhere\r\n\\dos\\dir\r\nC:\\X\r\n";
    // A file for the sending side: 5000 bytes, all values, the specials often.
    src = root + "/src";
    src_file = src + "/OUT.BIN";
    fs::create_directories(src);
    for (int i = 0; i < 5000; ++i) src_text.push_back(static_cast<char>(i % 7 == 0 ? 0x18 : (i * 37) & 0xFF));
    std::ofstream(src_file, std::ios::binary) << src_text;
    // A planted link to a file outside: whatever arrives under its name must not reach it.
    if (symlink(outside_file.c_str(), (dl + "/LINK.TXT").c_str()) != 0) fail("cannot plant the link");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// What a configuration byte chooses, shared by the targets that start with one: the block
// size in bits 0-1, then one option per bit; bit 7 gives the full-screen display.
struct RigConfig {
  uint16_t block_size = 1024;
  bool minimal_blocks = false;
  bool acks_disabled = false;
  bool resume = false;
  bool allow_overwrite = false;
  bool keep_partial = false;
  bool full_screen = false;

  static RigConfig from(uint8_t byte) {
    static constexpr uint16_t kSizes[] = {2, 16, 1024, 4096};
    RigConfig c;
    c.block_size = kSizes[byte & 3];
    c.minimal_blocks = (byte & 0x04) != 0;
    c.acks_disabled = (byte & 0x08) != 0;
    c.resume = (byte & 0x10) != 0;
    c.allow_overwrite = (byte & 0x20) != 0;
    c.keep_partial = (byte & 0x40) != 0;
    c.full_screen = (byte & 0x80) != 0;
    return c;
  }
};

// The console never received a byte that a terminal takes as a control, other than CR,
// LF, BS and BEL.
inline void check_console(const sim::SimConsole& console) {
  const std::string& t = console.transcript();
  for (size_t i = 0; i < t.size(); ++i) {
    const auto b = static_cast<uint8_t>(t[i]);
    const bool allowed = b >= 0x20 ? b != 0x7F : (b == '\r' || b == '\n' || b == '\b' || b == '\a');
    if (!allowed) {
      char where[64];
      std::snprintf(where, sizeof where, "byte %02X at %zu of the transcript", b, i);
      fail("a control byte reached the console:", where + std::string(" near: ") + t.substr(i > 40 ? i - 40 : 0, 80));
    }
  }
}

// Outside the download directory nothing changed; inside it are only regular files under
// names a remote may use (and our own log, and the planted link).
inline void check_tree() {
  const Scratch& scratch = Scratch::get();
  std::error_code ec;
  auto entries = [&](const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      (void)e;
      ++n;
    }
    return n;
  };
  auto contents = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  if (entries(scratch.root) != 3) fail("something appeared beside the download directory");
  if (entries(scratch.outside) != 2) fail("something appeared outside the download directory");
  if (contents(scratch.outside_file) != Scratch::kOutsideText) fail("the file outside the download directory changed");
  if (entries(scratch.src) != 1 || contents(scratch.src_file) != scratch.src_text) fail("the file to send changed");
  for (const auto& e : fs::directory_iterator(scratch.dl, ec)) {
    const std::string name = e.path().filename().string();
    if (name == "LINK.TXT") {
      if (!fs::is_symlink(e.symlink_status())) fail("the planted link was replaced");
      continue;
    }
    if (name == "DSZ.LOG") continue;
    if (!fs::is_regular_file(e.symlink_status())) fail("not a regular file in the download directory:", name);
    // Local names are UTF-8, the code-page 437 letters of plain-wire names included.
    if (long_name_refusal(name) != nullptr) fail("a refused name was created:", name);
  }
}

// Removes what an earlier run left in the download directory (all but the planted link).
inline void empty_download_dir() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Scratch::get().dl, ec)) {
    if (e.path().filename() != "LINK.TXT") fs::remove_all(e.path(), ec);
  }
}

class FuzzRig {
 public:
  explicit FuzzRig(const RigConfig& config)
      : scratch_(Scratch::get()),
        console_(sim::ConsoleConfig{config.full_screen, 80, 25}),
        environment_({}, scratch_.dl, "/nonexistent/tandro"),
        platform_{serial, clock, keyboard_, console_, environment_, files_},
        session_(std::make_unique<Session>(platform_)) {
    // The line runs at 19200 bps, and a purge of the input drops what the harness queued.
    serial.speed = 19200;
    serial.purge_input_clears = true;
    current_console() = &console_;
    empty_download_dir();
    Session& s = *session_;
    s.settings.load_defaults();
    s.options.block_size = config.block_size;
    s.options.minimal_blocks = config.minimal_blocks;
    s.options.acks_disabled = config.acks_disabled;
    s.options.resume = config.resume;
    s.options.allow_overwrite = config.allow_overwrite;
    s.options.keep_partial = config.keep_partial;
    s.options.full_screen = config.full_screen;
    s.options.log_path = "DSZ.LOG";
    s.options.dupelist_path = scratch_.dupes;
    s.options.effective_speed = s.options.open_speed = 19200;
    s.run_context.buffer_budget = 8192;
    // Verbose runs keep every progress line (debug level 2 ends each one).
    if (verbose()) s.options.debug_level = 2;
    s.screen.draw_main_screen();
    config_ = config;
  }

  ~FuzzRig() {
    if (verbose()) std::fprintf(stderr, "--- console ---\n%s\n---------------\n", console_.plain_text().c_str());
    current_console() = nullptr;
    session_.reset();
    empty_download_dir();
  }

  Session& s() { return *session_; }
  const RigConfig& config() const { return config_; }

  // Bytes onto the line, taken in by as many polls as it needs.
  void feed(const uint8_t* data, size_t n) {
    serial.rx.insert(serial.rx.end(), data, data + n);
    for (int guard = 0; !serial.rx.empty() && guard < 4; ++guard) session_->receiver.poll_receive();
    if (!serial.rx.empty()) fail("poll_receive left bytes behind");
  }
  void feed(const std::vector<uint8_t>& bytes) { feed(bytes.data(), bytes.size()); }
  void frame(uint8_t code, const uint8_t* payload, size_t n, bool resync = false) {
    feed(encode_frame(code, payload, n, resync));
  }
  // Time passes on a silent line: the receive time-out may fire.
  void advance(uint32_t ticks) {
    clock.ticks += ticks;
    session_->receiver.poll_receive();
  }

  // A valid header for a file of `blocks` full blocks and a half one, at the configured
  // block size.
  FileHeader header(const char* name, uint8_t number, uint16_t blocks) const {
    FileHeader h;
    std::memcpy(h.name.data(), name, std::min<size_t>(std::strlen(name), h.name.size()));
    h.block_size = config_.block_size;
    h.size = static_cast<int32_t>(blocks) * h.block_size + h.block_size / 2;
    h.block_count = static_cast<uint16_t>(FileHeader::blocks_for(h.size, h.block_size));
    h.time = 0x6000;
    h.date = 0x5A21;
    h.file_number = number;
    return h;
  }
  void send_header(const FileHeader& h) {
    const auto bytes = h.encode();
    frame('O', bytes.data(), bytes.size());
  }

  // The end of a run: whatever is open is finished as the main sequence would.
  void finish() {
    try {
      session_->completion.close_incoming_file();
    } catch (const ProgramEnd&) {
    }
  }

  void check() {
    check_console(console_);
    check_tree();
  }

  fake::ScriptedSerial serial;
  FuzzClock clock;

 private:
  Scratch& scratch_;
  NoKeyboard keyboard_;
  sim::SimConsole console_;
  sim::SimEnvironment environment_;
  PosixFileSystem files_;
  Platform platform_;
  std::unique_ptr<Session> session_;
  RigConfig config_;
};

}  // namespace tandro::fuzz
