#include "platform/line_console.h"

#include <cerrno>
#include <string>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/cp437.h"

namespace tandro {
namespace {

// Written out as soon as this much has gathered.
constexpr size_t kFlushBytes = 4096;
// A console that cannot take its output within this many waits of 100 ms loses it; the
// transfer must not stall behind an operator's terminal.
constexpr int kStalledWaits = 10;

}  // namespace

LineConsole::LineConsole(const LinkIdentity& link) : link_(&link) {}

LineConsole::LineConsole(int fd, bool terminal) : resolved_(true) {
  target_.fd = fd;
  target_.terminal = terminal;
  measure_width();
}

LineConsole::~LineConsole() {
  restore();
  release_target();
}

void LineConsole::release_target() {
  if (target_.owned && target_.fd >= 0) ::close(target_.fd);
  target_ = ConsoleTarget{};
}

void LineConsole::ensure_target() {
  if (link_ == nullptr) return;
  if (resolved_ && link_generation_ == link_->generation()) return;
  if (resolved_) {
    settle_return();
    end_overflow(true);
    // The link has changed: what was formatted for the old place goes there, unless the
    // old place is now the line.
    if (target_.fd >= 0 && !dead_ && !pending_.empty() && !link_->is_link(target_.fd)) {
      write_out(pending_.data(), pending_.size());
    }
    pending_.clear();
    release_target();
  }
  resolved_ = true;
  link_generation_ = link_->generation();
  target_ = resolve_console_target(*link_, ConsoleUse::kLines);
  dead_ = false;
  overflow_.clear();
  measure_width();
}

void LineConsole::measure_width() {
  winsize size{};
  width_ = target_.terminal && target_.fd >= 0 && ioctl(target_.fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void LineConsole::end_overflow(bool keep) {
  // A line ended by CR LF or LF stays as text: all of it is shown, wrapping as the terminal
  // wraps. A line that a carriage return starts again is a progress line being rewritten:
  // the part beyond the terminal's width is dropped, so that each rewrite stays on one row.
  if (keep) pending_ += overflow_;
  overflow_.clear();
}

void LineConsole::settle_return() {
  if (!return_held_) return;
  return_held_ = false;
  end_overflow(false);
  pending_.push_back('\r');
}

void LineConsole::put_byte(uint8_t byte) {
  if (return_held_) {
    // CR LF ends a line of text; CR and anything else starts the line again.
    return_held_ = false;
    end_overflow(byte == '\n');
    pending_.push_back('\r');
  }
  switch (byte) {
    case '\r':
      if (overflow_.empty()) {
        pending_.push_back('\r');
      } else {
        return_held_ = true;
      }
      column_ = 1;
      measure_width();
      return;
    case '\n':
      end_overflow(true);
      pending_.push_back('\n');
      column_ = 1;
      if (row_ < kRows) ++row_;
      measure_width();
      return;
    case '\b':
      if (column_ > 1) {
        if (!overflow_.empty()) {
          overflow_.push_back('\b');
        } else {
          pending_.push_back('\b');
        }
        --column_;
      }
      return;
    case '\a':
      if (target_.terminal) pending_.push_back('\a');
      return;
    default:
      // The last column stays free: a terminal that wraps as it is written would move on.
      append_cp437_as_utf8(width_ > 1 && column_ >= width_ ? overflow_ : pending_, byte);
      ++column_;
  }
}

void LineConsole::write(std::string_view cp437_text) {
  ensure_target();
  for (char c : cp437_text) put_byte(static_cast<uint8_t>(c));
  if (pending_.size() >= kFlushBytes) flush();
}

void LineConsole::clear_to_eol() {
  ensure_target();
  if (target_.terminal) (overflow_.empty() ? pending_ : overflow_) += "\x1b[K";
}

void LineConsole::go_to(int column, int /*row*/) {
  ensure_target();
  if (column < 1) column = 1;
  if (column == column_) return;
  if (target_.terminal) {
    settle_return();
    end_overflow(false);
    pending_.push_back('\r');
    const int shown = width_ > 1 && column > width_ - 1 ? width_ - 1 : column;
    if (shown > 1) pending_ += "\x1b[" + std::to_string(shown - 1) + "C";
    column_ = column;
    return;
  }
  if (column < column_) {
    pending_.push_back('\n');
    column_ = 1;
    if (row_ < kRows) ++row_;
  }
  pending_.append(static_cast<size_t>(column - column_), ' ');
  column_ = column;
}

void LineConsole::restore() {
  settle_return();
  end_overflow(true);
  flush();
}

void LineConsole::flush() {
  // Text beyond the width waits for the end of its line, which decides whether it is shown.
  ensure_target();
  if (pending_.empty()) return;
  if (target_.fd >= 0 && !dead_) write_out(pending_.data(), pending_.size());
  pending_.clear();
}

void LineConsole::write_out(const char* data, size_t size) {
  int stalls = 0;
  while (size > 0) {
    const ssize_t n = ::write(target_.fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (++stalls > kStalledWaits) return;  // this much is lost; later output may get through
      pollfd p{target_.fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    // Gone (EPIPE, EIO): the operator's output is dropped from now on, the transfer goes on.
    dead_ = true;
    return;
  }
}

}  // namespace tandro
