// A small in-memory platform for unit tests: one Session on fakes that record what the
// program did and answer what a test set up.
//
//   FakeSession f;                    // a Session on a fresh FakePlatform
//   f.platform.environment.cwd = dir;  // relative paths resolve here
//   f.platform.keyboard.keys = {0x1C0D};
//   f.session.settings.load_defaults();
//   EXPECT_NE(f.platform.console.text.find("Loading"), std::string::npos);
//
// The console keeps every byte written in `text`; the keyboard hands out its queued keys and
// reports itself absent once they are used up (so a test never waits for ever); the clock
// advances one tick on every idle; the serial line is a scripted one at 38400 bps on which
// nothing arrives unless a test queues it; files are the machine's own.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "session.h"
#include "support/scripted_serial.h"

namespace tandro::fake {

class FakeClock final : public Clock {
 public:
  uint32_t ticks_now() override { return ticks; }
  void idle() override {
    ++ticks;
    ++idle_calls;
  }

  uint32_t ticks = kFirstTick;
  uint32_t idle_calls = 0;
};

class FakeKeyboard final : public Keyboard {
 public:
  // With `attached` false there is no keyboard at all; with it true the keyboard is there
  // while keys are queued (its input ends with the last one).
  bool present() override { return attached && !keys.empty(); }
  bool key_waiting() override {
    if (!attached || keys.empty()) return false;
    if (quiet_polls > 0) {
      --quiet_polls;
      return false;
    }
    return true;
  }
  uint16_t read_key() override {
    const uint16_t key = keys.front();
    keys.pop_front();
    return key;
  }

  bool attached = true;
  std::deque<uint16_t> keys;
  // The next this many key_waiting calls say no, as if the operator had not typed yet.
  int quiet_polls = 0;
};

class FakeConsole final : public Console {
 public:
  bool is_screen() const override { return false; }
  int columns() const override { return 80; }
  int rows() const override { return 25; }
  void write(std::string_view cp437_text) override { text.append(cp437_text); }
  void clear_to_eol() override {}
  void go_to(int, int) override {}
  int column() const override { return 1; }
  int row() const override { return 1; }
  void set_window(int, int, int, int) override {}
  void clear_window() override {}
  void set_attribute(uint8_t a) override { attr = a; }
  uint8_t attribute() const override { return attr; }
  void flush() override { ++flushes; }
  void restore() override {}

  std::string text;
  uint8_t attr = 0x07;
  int flushes = 0;
};

class FakeEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(const std::string& name) override {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  std::string current_directory() override { return cwd; }
  std::string program_path() override { return program; }
  uint32_t free_memory() override { return free_bytes; }
  void ignore_interrupts() override { interrupts_ignored = true; }
  void expect_line(const std::string& device) override { expected_line = device; }
  void write_output(std::string_view text) override { output.append(text); }
  void write_error(std::string_view text) override { errors.append(text); }
  bool output_is_interactive() override { return interactive; }

  std::map<std::string, std::string> variables;
  std::string cwd = "/";
  std::string program;
  uint32_t free_bytes = kMaxFreeMemory;
  bool interrupts_ignored = false;
  std::string expected_line;
  std::string output;  // standard output
  std::string errors;  // standard error
  bool interactive = false;
};

struct FakePlatform {
  ScriptedSerial serial;
  FakeClock clock;
  FakeKeyboard keyboard;
  FakeConsole console;
  FakeEnvironment environment;
  PosixFileSystem files;
  Platform platform{serial, clock, keyboard, console, environment, files};
};

// A Session on its own fakes. The platform is built first, so it outlives the session.
struct FakeSession {
  FakePlatform platform;
  Session session{platform.platform};
};

}  // namespace tandro::fake
