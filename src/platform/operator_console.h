// The operator's console as main builds it, and the clock's hook that keeps it current.
//
// OperatorConsole starts as plain lines (the line console) and turns into the full screen
// (the curses console) when the program asks for it, which it does only once the settings
// are read and full screen is wanted. What was printed before the switch (the banner, the
// configuration files loaded) is written into the new screen too, so its first rows show it.
// When the terminal cannot show the screen, the console stays in line mode.
//
// ConsoleIdle makes any Console take part in the clock's idle passes: its output is written
// out before every wait and, while the link is busy and the clock never waits, at least every
// kConsoleFlushMs, so a progress line never lags behind the transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/idle_participant.h"
#include "platform/link_identity.h"

namespace tandro {

inline constexpr int64_t kConsoleFlushMs = 50;

class OperatorConsole final : public Console {
 public:
  explicit OperatorConsole(const LinkIdentity& link);
  ~OperatorConsole() override;

  bool is_screen() const override { return active_->is_screen(); }
  int columns() const override { return active_->columns(); }
  int rows() const override { return active_->rows(); }
  void write(std::string_view cp437_text) override;
  void clear_to_eol() override { active_->clear_to_eol(); }
  void go_to(int column, int row) override { active_->go_to(column, row); }
  int column() const override { return active_->column(); }
  int row() const override { return active_->row(); }
  void set_window(int left, int top, int right, int bottom) override { active_->set_window(left, top, right, bottom); }
  void clear_window() override { active_->clear_window(); }
  void set_attribute(uint8_t attribute) override { active_->set_attribute(attribute); }
  uint8_t attribute() const override { return active_->attribute(); }
  bool enter_screen(std::string* message) override;
  void flush() override { active_->flush(); }
  void restore() override;

 private:
  // Text kept for the new screen, at most this much.
  static constexpr size_t kKeepBytes = 4096;

  const LinkIdentity& link_;
  std::unique_ptr<Console> lines_;
  std::unique_ptr<Console> screen_;
  Console* active_;
  std::string before_screen_;
  bool tried_screen_ = false;
};

std::unique_ptr<Console> make_operator_console(LinkIdentity& link);

class ConsoleIdle final : public IdleParticipant {
 public:
  explicit ConsoleIdle(Console& console) : console_(console) {}

  void on_idle() override;
  void before_wait() override;

 private:
  Console& console_;
  int64_t last_flush_ms_ = 0;
};

}  // namespace tandro
