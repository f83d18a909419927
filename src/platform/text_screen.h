// The PC text screen as a grid of cells: the model behind every console that is a screen.
//
// A cell holds one code-page 437 byte and one text attribute. Output goes into the current
// window, a rectangle of the screen (the whole screen at start), at the cursor, which is kept
// in window-relative 1-based coordinates. Text wraps at the window's right edge at once
// (writing its last column puts the cursor on the next row) and scrolls the window alone, up
// by one row, when the cursor moves below its last row; the new row is blank in the current
// attribute. Carriage return, line feed and backspace move the cursor (backspace never leaves
// the row), bell only counts, and every other byte is stored as a glyph. Setting a window
// puts the cursor at its top-left cell; cursor positions outside the window are clamped to
// it. The model never touches a terminal: a renderer reads the cells of the rows marked dirty
// and clears the marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandro {

struct TextCell {
  uint8_t ch = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const TextCell&) const = default;
};

struct TextRect {
  int left = 1, top = 1, right = 1, bottom = 1;  // screen cells, 1-based, inclusive
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  bool operator==(const TextRect&) const = default;
};

class TextScreen {
 public:
  // A screen of at least 1 x 1 cells, blank in attribute 07h.
  TextScreen(int columns, int rows);

  int columns() const { return columns_; }
  int rows() const { return rows_; }

  void write(std::string_view cp437_text);
  void clear_to_eol();
  void go_to(int column, int row);
  int column() const { return x_ - window_.left + 1; }
  int row() const { return y_ - window_.top + 1; }

  // The window is clamped to the screen; a rectangle with its corners swapped is put right.
  void set_window(int left, int top, int right, int bottom);
  const TextRect& window() const { return window_; }
  void clear_window();
  void set_attribute(uint8_t attribute) { attribute_ = attribute; }
  uint8_t attribute() const { return attribute_; }

  // Screen coordinates, 1-based; out of range gives a blank cell.
  TextCell cell(int column, int row) const;
  // The bytes of one screen row, trailing blanks removed.
  std::string row_text(int row) const;
  // Absolute cursor position.
  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }

  // Rows changed since the marks were last cleared (1-based), and whether the cursor moved.
  bool row_dirty(int row) const;
  bool any_dirty() const { return any_dirty_; }
  void clear_dirty();
  void mark_all_dirty();
  // Bells written and not yet taken.
  int take_bells();

 private:
  TextCell& at(int x, int y) { return cells_[static_cast<size_t>((y - 1) * columns_ + (x - 1))]; }
  void line_feed();
  void scroll_window_up();
  void mark_row(int y);

  int columns_;
  int rows_;
  std::vector<TextCell> cells_;
  std::vector<uint8_t> dirty_rows_;
  bool any_dirty_ = true;
  TextRect window_;
  int x_ = 1, y_ = 1;
  uint8_t attribute_ = 0x07;
  int bells_ = 0;
};

}  // namespace tandro
