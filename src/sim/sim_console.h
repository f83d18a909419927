// The Console of one simulated end: a transcript of everything written, and either a full
// PC text screen or, in line mode, what a scrolling line printer would show.
//
// The transcript holds the raw bytes exactly as given to `write`, in order; `plain_text`
// renders it as a printer would (CR returns to the start of the line and what follows
// overwrites it, LF ends the line, BS steps back, BEL rings) in UTF-8.
//
// Full screen (`is_screen` true): the cells are a TextScreen, the model that the real
// full-screen console draws from (platform/text_screen.h: windows, cursor, attributes, wrap,
// scroll, and positions and windows that do not fit clamped), so both consoles follow one
// set of rules. This class adds the transcript and ways for tests to read the cells.
//
// Line mode (`is_screen` false): windows are ignored, `go_to` moves only within the current
// line, and the printer keeps the finished lines and the current one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/text_screen.h"

namespace tandro::sim {

struct ConsoleConfig {
  bool screen = true;
  int columns = 80;
  int rows = 25;
};

// What a line printer keeps of a text: the finished lines and the line being written.
class LinePrinter {
 public:
  void write(std::string_view text);
  void clear_to_eol() { current_.resize(column_ < current_.size() ? column_ : current_.size()); }
  // 1-based column within the current line.
  void set_column(int column) { column_ = column > 1 ? static_cast<size_t>(column - 1) : 0; }
  int column() const { return static_cast<int>(column_) + 1; }

  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& current() const { return current_; }
  // Every line, the current one last when it holds anything, each ended by '\n' except an
  // unfinished last one; the bytes as written (code page 437).
  std::string text() const;
  int bells() const { return bells_; }

 private:
  std::vector<std::string> lines_;
  std::string current_;
  size_t column_ = 0;
  int bells_ = 0;
};

class SimConsole final : public Console {
 public:
  explicit SimConsole(const ConsoleConfig& config = {});

  bool is_screen() const override { return screen_; }
  int columns() const override { return model_.columns(); }
  int rows() const override { return model_.rows(); }
  void write(std::string_view cp437_text) override;
  void clear_to_eol() override;
  void go_to(int column, int row) override;
  int column() const override;
  int row() const override;
  void set_window(int left, int top, int right, int bottom) override;
  void clear_window() override;
  void set_attribute(uint8_t attribute) override { model_.set_attribute(attribute); }
  uint8_t attribute() const override { return model_.attribute(); }
  void flush() override { ++flushes_; }
  void restore() override { restored_ = true; }

  // For tests.
  const std::string& transcript() const { return transcript_; }
  std::string plain_text() const;
  // A screen row (1-based, whole width): the raw bytes, or as UTF-8 without trailing blanks.
  std::string row_bytes(int row) const;
  std::string row_text(int row) const;
  // A cell's byte and attribute; 0 outside the screen.
  uint8_t char_at(int column, int row) const;
  uint8_t attribute_at(int column, int row) const;
  // The whole screen as UTF-8, one line per row, trailing blanks trimmed.
  std::string dump() const;
  // The first screen row (1-based) that contains text (UTF-8), or 0.
  int find_row(std::string_view text) const;
  // In line mode: what the printer shows.
  const LinePrinter& printer() const { return printer_; }
  int bells() const { return bells_; }
  int flushes() const { return flushes_; }
  bool restored() const { return restored_; }
  // The current window, in screen coordinates.
  int window_left() const { return model_.window().left; }
  int window_top() const { return model_.window().top; }
  int window_right() const { return model_.window().right; }
  int window_bottom() const { return model_.window().bottom; }

 private:
  bool in_screen(int column, int row) const {
    return column >= 1 && row >= 1 && column <= model_.columns() && row <= model_.rows();
  }

  bool screen_;
  TextScreen model_;
  std::string transcript_;
  LinePrinter printer_;
  int bells_ = 0;
  int flushes_ = 0;
  bool restored_ = false;
};

}  // namespace tandro::sim
