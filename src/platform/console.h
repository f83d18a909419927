// The operator's text console, in the model of a PC text screen.
//
// The screen is `columns` x `rows` character cells, 1-based. Output goes into the current
// window, a rectangle of the screen (the whole screen at start): text wraps at its right
// edge and scrolls inside it; carriage return, line feed, backspace and bell have their
// usual effects; every other byte is shown as its code-page 437 glyph. Cursor positions are
// relative to the current window. A console that is not a screen (`is_screen` false: a pipe
// or plain terminal lines) ignores windows and positioning beyond the current line and keeps
// only what a scrolling line printer can show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandro {

class Console {
 public:
  virtual ~Console() = default;

  virtual bool is_screen() const = 0;
  virtual int columns() const = 0;
  virtual int rows() const = 0;

  // Output and its place.
  virtual void write(std::string_view cp437_text) = 0;
  virtual void clear_to_eol() = 0;
  // Column and row inside the current window, 1-based.
  virtual void go_to(int column, int row) = 0;
  virtual int column() const = 0;
  virtual int row() const = 0;

  // Windows and attributes (PC text attributes: foreground in bits 0-3, background in bits
  // 4-6, blink in bit 7).
  virtual void set_window(int left, int top, int right, int bottom) = 0;
  virtual void clear_window() = 0;
  virtual void set_attribute(uint8_t attribute) = 0;
  virtual uint8_t attribute() const = 0;

  // Asks for the full screen. A console that can turn into one (the operator's real
  // terminal, which starts as plain lines) does so now; the result says whether the console
  // is a screen afterwards. When it is not, `message` may say why (e.g. a terminal too small).
  virtual bool enter_screen(std::string* message) {
    (void)message;
    return is_screen();
  }

  // Makes everything written so far visible.
  virtual void flush() = 0;
  // Returns the terminal to the state in which it was found.
  virtual void restore() = 0;
};

}  // namespace tandro
