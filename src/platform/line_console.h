// The operator's console as plain scrolling lines.
//
// Text arrives as code-page 437 bytes and leaves as UTF-8. CR, LF, BS and BEL have their
// usual effects (BEL only on a terminal); every other byte, control bytes included, is shown
// as its glyph, so nothing the program prints can drive the terminal. The console is not a
// screen: windows and attributes are accepted and ignored, and positioning stays within the
// current line: on a terminal `go_to` returns to the line's start and moves the cursor
// forward, elsewhere it pads with blanks (moving left starts a new line). `clear_to_eol` is
// ESC [ K on a terminal and nothing elsewhere. The column is counted from 1 and an LF
// returns it to 1 (a terminal's output processing does the same).
//
// Output is buffered and written at `flush`, when the buffer grows large, and (through
// ConsoleIdle) before every idle wait, so that a pipe reader sees progress promptly; the
// destructor writes out the rest. Where it goes is decided as console_target.h says, at the
// first output and again whenever the link changes.
//
// On a terminal narrower than a line, text beyond its last column but one is held back
// until the line ends: CR LF or LF shows it (the line wraps as text does), a carriage
// return followed by anything else drops it. So a progress line rewritten in place shortens to one row instead of wrapping
// and flooding the screen with its copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/console_target.h"
#include "platform/link_identity.h"

namespace tandro {

class LineConsole final : public Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // The operator's console, kept away from the link.
  explicit LineConsole(const LinkIdentity& link);
  // A fixed descriptor (not closed here); `terminal` decides the cursor forms.
  LineConsole(int fd, bool terminal);
  ~LineConsole() override;
  LineConsole(const LineConsole&) = delete;
  LineConsole& operator=(const LineConsole&) = delete;

  bool is_screen() const override { return false; }
  int columns() const override { return kColumns; }
  int rows() const override { return kRows; }

  void write(std::string_view cp437_text) override;
  void clear_to_eol() override;
  void go_to(int column, int row) override;
  int column() const override { return column_; }
  int row() const override { return row_; }

  void set_window(int, int, int, int) override {}
  void clear_window() override {}
  void set_attribute(uint8_t attribute) override { attribute_ = attribute; }
  uint8_t attribute() const override { return attribute_; }

  void flush() override;
  void restore() override;

 private:
  void ensure_target();
  void release_target();
  void put_byte(uint8_t byte);
  void measure_width();
  void end_overflow(bool keep);
  void settle_return();
  void write_out(const char* data, size_t size);

  const LinkIdentity* link_ = nullptr;
  uint32_t link_generation_ = 0;
  bool resolved_ = false;
  ConsoleTarget target_;
  bool dead_ = false;
  std::string pending_;
  std::string overflow_;  // the current line beyond the terminal's width
  int width_ = 0;         // the terminal's columns; 0: unknown or not a terminal
  bool return_held_ = false;  // a CR after overflow, until the next byte says what it ends
  int column_ = 1;
  int row_ = 1;
  uint8_t attribute_ = 0x07;
};

}  // namespace tandro
