/*
 * Turns a byte stream into changes on a grid of cells and records which rows a renderer must
 * redraw. Writing, scrolling and clearing go through the unchecked `at`, so they rely on the
 * cursor and window staying on the screen; `go_to` and `set_window` clamp to ensure that. Changed
 * cells mark their row, while a bare cursor move sets only `any_dirty_`.
 */
#include "platform/text_screen.h"

#include <algorithm>

namespace tandro {

// One extra mark lets 1-based rows index directly; entry 0 stands for no row. All marks start set,
// so the first drawing covers the whole screen.
TextScreen::TextScreen(int columns, int rows)
    : columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      cells_(static_cast<size_t>(columns_ * rows_)),
      dirty_rows_(static_cast<size_t>(rows_) + 1, 1),
      window_{1, 1, columns_, rows_} {}

void TextScreen::write(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\r':
        x_ = window_.left;
        break;
      case '\n':
        line_feed();
        break;
      case '\b':
        if (x_ > window_.left) --x_;
        break;
      case '\a':
        ++bells_;
        break;
      default:
        at(x_, y_) = TextCell{byte, attribute_};
        mark_row(y_);
        // With a right edge of 80, writing column 80 makes `x_` 81, which wraps to the left edge.
        if (++x_ > window_.right) {
          x_ = window_.left;
          line_feed();
        }
        break;
    }
  }
  any_dirty_ = true;
}

// Keeps the column; only a carriage return or a wrap goes back to the left edge.
void TextScreen::line_feed() {
  if (y_ < window_.bottom) {
    ++y_;
  } else {
    scroll_window_up();
  }
}

void TextScreen::scroll_window_up() {
  // Runs top down so each row is read before it is overwritten. A one-row window skips this loop
  // and is just blanked.
  for (int y = window_.top; y < window_.bottom; ++y) {
    for (int x = window_.left; x <= window_.right; ++x) at(x, y) = at(x, y + 1);
    mark_row(y);
  }
  for (int x = window_.left; x <= window_.right; ++x) at(x, window_.bottom) = TextCell{' ', attribute_};
  mark_row(window_.bottom);
}

void TextScreen::clear_to_eol() {
  for (int x = x_; x <= window_.right; ++x) at(x, y_) = TextCell{' ', attribute_};
  mark_row(y_);
}

void TextScreen::go_to(int column, int row) {
  // With a window spanning columns 10 to 20, column 5 gives 14, and column 0 gives 9, clamped to
  // 10.
  x_ = std::clamp(window_.left + column - 1, window_.left, window_.right);
  y_ = std::clamp(window_.top + row - 1, window_.top, window_.bottom);
  any_dirty_ = true;
}

void TextScreen::set_window(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // Clamping after the swap keeps left <= right, so the window is never empty: 90 to 100 on 80
  // columns becomes column 80 alone.
  window_.left = std::clamp(left, 1, columns_);
  window_.right = std::clamp(right, 1, columns_);
  window_.top = std::clamp(top, 1, rows_);
  window_.bottom = std::clamp(bottom, 1, rows_);
  x_ = window_.left;
  y_ = window_.top;
  any_dirty_ = true;
}

void TextScreen::clear_window() {
  for (int y = window_.top; y <= window_.bottom; ++y) {
    for (int x = window_.left; x <= window_.right; ++x) at(x, y) = TextCell{' ', attribute_};
    mark_row(y);
  }
  x_ = window_.left;
  y_ = window_.top;
}

TextCell TextScreen::cell(int column, int row) const {
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return {};
  return cells_[static_cast<size_t>((row - 1) * columns_ + (column - 1))];
}

std::string TextScreen::row_text(int row) const {
  std::string text;
  if (row < 1 || row > rows_) return text;
  for (int x = 1; x <= columns_; ++x) text += static_cast<char>(cell(x, row).ch);
  // On an all-blank row the search returns npos, and npos + 1 wraps to 0, so everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool TextScreen::row_dirty(int row) const {
  return row >= 1 && row <= rows_ && dirty_rows_[static_cast<size_t>(row)] != 0;
}

void TextScreen::mark_row(int y) {
  dirty_rows_[static_cast<size_t>(y)] = 1;
  any_dirty_ = true;
}

void TextScreen::clear_dirty() {
  std::fill(dirty_rows_.begin(), dirty_rows_.end(), 0);
  any_dirty_ = false;
}

void TextScreen::mark_all_dirty() {
  std::fill(dirty_rows_.begin(), dirty_rows_.end(), 1);
  any_dirty_ = true;
}

int TextScreen::take_bells() {
  const int n = bells_;
  bells_ = 0;
  return n;
}

}  // namespace tandro
