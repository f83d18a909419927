// The Console of one simulated end: a transcript of everything written, and either a full
// PC text screen or, in line mode, what a scrolling line printer would show.
//
// The transcript holds the raw bytes exactly as given to `write`, in order; `plain_text`
// renders it as a printer would (CR returns to the start of the line and what follows
// overwrites it, LF ends the line, BS steps back, BEL rings) in UTF-8.
//
// Full screen (`is_screen` true): columns x rows cells of a character and an attribute,
// 1-based, blank with attribute 07h at start. Output goes into the current window at its
// cursor: a character is stored with the current attribute and the cursor moves right,
// wrapping to the next line after the window's last column; LF moves down one line and
// scrolls the window up (a blank line with the current attribute) from its last line; CR
// goes to the window's first column; BS moves one column left, never past the first; BEL
// only rings. Every other byte is shown as its code-page 437 glyph. Cursor positions are
// window-relative; positions and windows that do not fit are ignored. Setting a window puts
// the cursor at its top left, clearing it does the same. Clearing to the end of the line
// blanks from the cursor to the window's right edge with the current attribute.
//
// Line mode (`is_screen` false): windows are ignored, `go_to` moves only within the current
// line, and the printer keeps the finished lines and the current one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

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
  int columns() const override { return columns_; }
  int rows() const override { return rows_; }
  void write(std::string_view cp437_text) override;
  void clear_to_eol() override;
  void go_to(int column, int row) override;
  int column() const override;
  int row() const override;
  void set_window(int left, int top, int right, int bottom) override;
  void clear_window() override;
  void set_attribute(uint8_t attribute) override { attribute_ = attribute; }
  uint8_t attribute() const override { return attribute_; }
  void flush() override { ++flushes_; }
  void restore() override { restored_ = true; }

  // For tests.
  const std::string& transcript() const { return transcript_; }
  std::string plain_text() const;
  // A screen row (1-based, whole width): the raw bytes, or as UTF-8 without trailing blanks.
  std::string row_bytes(int row) const;
  std::string row_text(int row) const;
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
  int window_left() const { return left_; }
  int window_top() const { return top_; }
  int window_right() const { return right_; }
  int window_bottom() const { return bottom_; }

 private:
  struct Cell {
    uint8_t ch = ' ';
    uint8_t attribute = 0x07;
  };

  Cell& cell(int column, int row) { return cells_[static_cast<size_t>((row - 1) * columns_ + (column - 1))]; }
  const Cell& cell(int column, int row) const {
    return cells_[static_cast<size_t>((row - 1) * columns_ + (column - 1))];
  }
  void put_char(uint8_t ch);
  void line_feed();
  void scroll_window();

  bool screen_;
  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int left_ = 1, top_ = 1, right_, bottom_;
  int x_ = 1, y_ = 1;  // the cursor, in screen coordinates
  uint8_t attribute_ = 0x07;
  std::string transcript_;
  LinePrinter printer_;
  int bells_ = 0;
  int flushes_ = 0;
  bool restored_ = false;
};

}  // namespace tandro::sim
