#include "sim/sim_console.h"

#include "platform/cp437.h"

namespace tandro::sim {

namespace {

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

void LinePrinter::write(std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\r': column_ = 0; break;
      case '\n':
        lines_.push_back(std::move(current_));
        current_.clear();
        column_ = 0;
        break;
      case '\b':
        if (column_ > 0) --column_;
        break;
      case '\a': ++bells_; break;
      default:
        if (column_ < current_.size()) {
          current_[column_] = c;
        } else {
          current_.append(column_ - current_.size(), ' ');
          current_.push_back(c);
        }
        ++column_;
    }
  }
}

std::string LinePrinter::text() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out.push_back('\n');
  }
  out += current_;
  return out;
}

SimConsole::SimConsole(const ConsoleConfig& config)
    : screen_(config.screen),
      columns_(config.columns > 0 ? config.columns : 80),
      rows_(config.rows > 0 ? config.rows : 25),
      cells_(static_cast<size_t>(columns_ * rows_)),
      right_(columns_),
      bottom_(rows_) {}

void SimConsole::write(std::string_view text) {
  transcript_.append(text);
  if (!screen_) {
    printer_.write(text);
    return;
  }
  for (char c : text) {
    switch (c) {
      case '\r': x_ = left_; break;
      case '\n': line_feed(); break;
      case '\b':
        if (x_ > left_) --x_;
        break;
      case '\a': ++bells_; break;
      default: put_char(static_cast<uint8_t>(c));
    }
  }
}

void SimConsole::put_char(uint8_t ch) {
  cell(x_, y_) = Cell{ch, attribute_};
  if (++x_ > right_) {
    x_ = left_;
    line_feed();
  }
}

void SimConsole::line_feed() {
  if (y_ < bottom_) {
    ++y_;
  } else {
    scroll_window();
  }
}

void SimConsole::scroll_window() {
  for (int r = top_; r < bottom_; ++r) {
    for (int c = left_; c <= right_; ++c) cell(c, r) = cell(c, r + 1);
  }
  for (int c = left_; c <= right_; ++c) cell(c, bottom_) = Cell{' ', attribute_};
}

void SimConsole::clear_to_eol() {
  if (!screen_) {
    printer_.clear_to_eol();
    return;
  }
  for (int c = x_; c <= right_; ++c) cell(c, y_) = Cell{' ', attribute_};
}

void SimConsole::go_to(int column, int row) {
  if (!screen_) {
    if (column >= 1) printer_.set_column(column);
    return;
  }
  if (column < 1 || row < 1 || column > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
  x_ = left_ + column - 1;
  y_ = top_ + row - 1;
}

int SimConsole::column() const { return screen_ ? x_ - left_ + 1 : printer_.column(); }
int SimConsole::row() const { return screen_ ? y_ - top_ + 1 : 1; }

void SimConsole::set_window(int left, int top, int right, int bottom) {
  if (!screen_) return;
  if (left < 1 || top < 1 || right > columns_ || bottom > rows_ || left > right || top > bottom) return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  x_ = left_;
  y_ = top_;
}

void SimConsole::clear_window() {
  if (!screen_) return;
  for (int r = top_; r <= bottom_; ++r) {
    for (int c = left_; c <= right_; ++c) cell(c, r) = Cell{' ', attribute_};
  }
  x_ = left_;
  y_ = top_;
}

std::string SimConsole::plain_text() const {
  LinePrinter p;
  p.write(transcript_);
  std::string out;
  for (const std::string& line : p.lines()) {
    out += cp437_to_utf8(line);
    out.push_back('\n');
  }
  out += cp437_to_utf8(p.current());
  return out;
}

std::string SimConsole::row_bytes(int row) const {
  std::string out;
  if (row < 1 || row > rows_) return out;
  for (int c = 1; c <= columns_; ++c) out.push_back(static_cast<char>(cell(c, row).ch));
  return out;
}

std::string SimConsole::row_text(int row) const { return trim_right(cp437_to_utf8(row_bytes(row))); }

uint8_t SimConsole::char_at(int column, int row) const {
  if (column < 1 || row < 1 || column > columns_ || row > rows_) return 0;
  return cell(column, row).ch;
}

uint8_t SimConsole::attribute_at(int column, int row) const {
  if (column < 1 || row < 1 || column > columns_ || row > rows_) return 0;
  return cell(column, row).attribute;
}

std::string SimConsole::dump() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    out += row_text(r);
    out.push_back('\n');
  }
  return out;
}

int SimConsole::find_row(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (row_text(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

}  // namespace tandro::sim
