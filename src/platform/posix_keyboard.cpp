#include "platform/posix_keyboard.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/signals.h"

namespace tandro {
namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A job in the background of its controlling terminal would be stopped (SIGTTOU, SIGTTIN)
// the moment it touched the terminal's settings or read from it; it has no keyboard.
bool in_background(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}

int open_terminal_path(const char* path) {
  return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

PosixKeyboard::PosixKeyboard(LinkIdentity& link) : PosixKeyboard(link, std::string()) {}

PosixKeyboard::PosixKeyboard(LinkIdentity& link, std::string terminal_path)
    : link_(link), path_(std::move(terminal_path)), terminates_seen_(signals::terminate_count()) {
  listener_ = link_.add_listener([this] { on_link_set(); });
}

PosixKeyboard::~PosixKeyboard() {
  restore();
  link_.remove_listener(listener_);
}

void PosixKeyboard::open_terminal() {
  if (tried_) return;
  tried_ = true;
  if (!path_.empty()) {
    fd_ = open_terminal_path(path_.c_str());
    owned_ = fd_ >= 0;
  } else if (isatty(0) && !link_.is_link(0)) {
    // A description of our own, so that it can be non-blocking without changing the one
    // our parent shares; fd 0 itself when the terminal cannot be opened by name.
    const char* name = ttyname(0);
    fd_ = name != nullptr ? open_terminal_path(name) : -1;
    owned_ = fd_ >= 0;
    if (fd_ < 0) fd_ = 0;
  } else {
    fd_ = open_terminal_path("/dev/tty");
    owned_ = fd_ >= 0;
  }
  if (fd_ >= 0 && (!isatty(fd_) || link_.is_link(fd_) || in_background(fd_))) {
    release();
    return;
  }
  if (fd_ < 0 || tcgetattr(fd_, &original_) != 0) {
    release();
    return;
  }
  // Raw from the settings in force, which the full-screen console may have set up before
  // the first key was asked for; but what the console found is what the terminal goes back to.
  termios t = original_;
  signals::first_registered_settings(fd_, &original_);
  t.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  t.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | BRKINT | PARMRK);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  signals::RestoreEntry entry;
  entry.fd = fd_;
  entry.settings = &original_;
  rescue_ = signals::register_restore(entry);
  raw_ = tcsetattr(fd_, TCSANOW, &t) == 0;
}

void PosixKeyboard::release() {
  if (raw_) tcsetattr(fd_, TCSANOW, &original_);
  raw_ = false;
  signals::unregister_restore(rescue_);
  rescue_ = -1;
  if (owned_ && fd_ >= 0) ::close(fd_);
  owned_ = false;
  fd_ = -1;
}

void PosixKeyboard::restore() {
  tried_ = true;  // never reopened
  release();
}

void PosixKeyboard::on_link_set() {
  if (fd_ >= 0 && link_.is_link(fd_)) restore();
}

void PosixKeyboard::collect_terminate_keys() {
  const uint32_t count = signals::terminate_count();
  if (count == terminates_seen_) return;
  owed_control_x_ += kControlXPerTerminate * static_cast<int>(count - terminates_seen_);
  terminates_seen_ = count;
  signals::acknowledge_terminate(count);
}

void PosixKeyboard::read_input() {
  if (fd_ < 0 || ended_) return;
  uint8_t buffer[256];
  for (int round = 0; round < 8; ++round) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (p.revents & POLLNVAL) {
      ended_ = true;
      return;
    }
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.feed(buffer, static_cast<size_t>(n), now_ms());
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    ended_ = true;  // end of file, or EIO from a terminal that has gone away
    return;
  }
}

bool PosixKeyboard::present() {
  collect_terminate_keys();
  if (owed_control_x_ > 0) return true;
  open_terminal();
  if (fd_ >= 0 && !ended_) read_input();
  return fd_ >= 0 && (!ended_ || decoder_.has_key());
}

bool PosixKeyboard::key_waiting() {
  collect_terminate_keys();
  if (owed_control_x_ > 0) return true;
  open_terminal();
  read_input();
  decoder_.settle(now_ms());
  return decoder_.has_key();
}

uint16_t PosixKeyboard::read_key() {
  collect_terminate_keys();
  if (owed_control_x_ > 0) {
    --owed_control_x_;
    return kControlXKey;
  }
  if (!decoder_.has_key()) return 0;
  return decoder_.next_key();
}

void PosixKeyboard::before_wait() { read_input(); }

void PosixKeyboard::add_poll_fds(std::vector<pollfd>& fds) {
  if (fd_ >= 0 && !ended_) fds.push_back({fd_, POLLIN, 0});
}

}  // namespace tandro
