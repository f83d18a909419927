/*
 * Keeps what an end writes in two forms: the raw bytes, and a rendering chosen at construction,
 * either the screen model or the line printer. Only `write` feeds both; cursor moves and clears
 * reach the rendering alone, so text replayed from the transcript does not show them. The row
 * readers build on one another, from cells to bytes to trimmed UTF-8 to the dump and the search,
 * and read the screen model in either mode.
 */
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
        // A moved-from string has no specified content, hence the clear before the next line
        // starts.
        lines_.push_back(std::move(current_));
        current_.clear();
        column_ = 0;
        break;
      case '\b':
        // Only the position moves; the character stays until another overwrites it.
        if (column_ > 0) --column_;
        break;
      case '\a': ++bells_; break;
      default:
        if (column_ < current_.size()) {
          current_[column_] = c;
        } else {
          // The column can lie past the end after `set_column`: with "ab" and `column_` 5, three
          // blanks go in so that the character lands at index 5.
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
      model_(config.columns > 0 ? config.columns : 80, config.rows > 0 ? config.rows : 25) {}

void SimConsole::write(std::string_view text) {
  transcript_.append(text);
  if (!screen_) {
    printer_.write(text);
    return;
  }
  model_.write(text);
  bells_ += model_.take_bells();
}

void SimConsole::clear_to_eol() {
  if (screen_) {
    model_.clear_to_eol();
  } else {
    printer_.clear_to_eol();
  }
}

void SimConsole::go_to(int column, int row) {
  if (screen_) {
    model_.go_to(column, row);
  } else if (column >= 1) {
    printer_.set_column(column);
  }
}

int SimConsole::column() const { return screen_ ? model_.column() : printer_.column(); }
int SimConsole::row() const { return screen_ ? model_.row() : 1; }

void SimConsole::set_window(int left, int top, int right, int bottom) {
  if (screen_) model_.set_window(left, top, right, bottom);
}

void SimConsole::clear_window() {
  if (screen_) model_.clear_window();
}

std::string SimConsole::plain_text() const {
  // A fresh printer replays the whole transcript, so this works in screen mode too. Conversion
  // waits until the layout is done, because overwriting counts one byte per column.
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
  if (row < 1 || row > rows()) return out;
  for (int c = 1; c <= columns(); ++c) out.push_back(static_cast<char>(model_.cell(c, row).ch));
  return out;
}

std::string SimConsole::row_text(int row) const { return trim_right(cp437_to_utf8(row_bytes(row))); }

uint8_t SimConsole::char_at(int column, int row) const {
  return in_screen(column, row) ? model_.cell(column, row).ch : 0;
}

uint8_t SimConsole::attribute_at(int column, int row) const {
  return in_screen(column, row) ? model_.cell(column, row).attribute : 0;
}

std::string SimConsole::dump() const {
  std::string out;
  for (int r = 1; r <= rows(); ++r) {
    out += row_text(r);
    out.push_back('\n');
  }
  return out;
}

int SimConsole::find_row(std::string_view text) const {
  for (int r = 1; r <= rows(); ++r) {
    // Rows are searched one at a time and already trimmed, so text that wraps onto the next row is
    // not found.
    if (row_text(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

}  // namespace tandro::sim
