/*
 * Sends output through active_, which points at the line console until a screen is made, and paces
 * flushes from the clock's idle passes. The first enter_screen call settles the matter: later
 * calls only report its outcome, without a message. The line console outlives the switch, so
 * restore reaches both.
 */
#include "platform/operator_console.h"

#include <ctime>

#include "platform/curses_console.h"
#include "platform/line_console.h"

namespace tandro {
namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

OperatorConsole::OperatorConsole(const LinkIdentity& link)
    : link_(link), lines_(std::make_unique<LineConsole>(link)), active_(lines_.get()) {}

OperatorConsole::~OperatorConsole() { restore(); }

void OperatorConsole::write(std::string_view cp437_text) {
  if (active_ == lines_.get() && !tried_screen_ && before_screen_.size() < kKeepBytes) {
    // Only the kept copy is cut: with 4000 bytes held, a 200-byte write adds its first 96, yet is
    // shown whole.
    before_screen_.append(cp437_text.substr(0, kKeepBytes - before_screen_.size()));
  }
  active_->write(cp437_text);
}

bool OperatorConsole::enter_screen(std::string* message) {
  if (screen_) return true;
  if (tried_screen_) return false;
  tried_screen_ = true;
  lines_->flush();
  std::string why;
  screen_ = make_curses_console(link_, &why);
  if (!screen_) {
    if (message != nullptr) *message = why;
    before_screen_.clear();
    return false;
  }
  active_ = screen_.get();
  active_->write(before_screen_);
  before_screen_.clear();
  return true;
}

void OperatorConsole::restore() {
  if (screen_) screen_->restore();
  lines_->restore();
}

std::unique_ptr<Console> make_operator_console(LinkIdentity& link) { return std::make_unique<OperatorConsole>(link); }

void ConsoleIdle::on_idle() {
  const int64_t now = now_ms();
  if (now - last_flush_ms_ < kConsoleFlushMs) return;
  last_flush_ms_ = now;
  console_.flush();
}

void ConsoleIdle::before_wait() {
  // Restarting the interval here keeps an idle pass within the next 50 ms from flushing again.
  last_flush_ms_ = now_ms();
  console_.flush();
}

}  // namespace tandro
