#include "platform/posix_serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/line_device.h"
#include "platform/signals.h"
#include "platform/tty_speed.h"

namespace tandro {
namespace {

// A queue that has gathered this much is written out at once, so the kernel never runs dry
// while the program is still filling the ring.
constexpr uint32_t kWriteChunk = 4096;
// Queries between two pumps in a loop that never idles: often enough that queued replies
// go out and a hang-up is seen within a fraction of a millisecond of busy work, rarely
// enough that a byte-at-a-time loop costs no system call per byte.
constexpr uint32_t kCallsPerPump = 1024;
// How long close() lets queued bytes drain before it gives up on them.
constexpr int kCloseDrainMs = 2000;
// How long a closing socket waits for the peer to close first: longer than the quiet wait
// that ends the other end's run (9 ticks, half a second), with room to spare.
constexpr int kLingerMs = 1000;

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool is_socket_fd(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string describe_error(int error) { return std::strerror(error); }

}  // namespace

PosixSerialDriver::PosixSerialDriver(LinkIdentity& link) : link_(link) {}

PosixSerialDriver::~PosixSerialDriver() { close(); }

bool PosixSerialDriver::open(const std::string& device, std::string* reason) {
  close();
  std::string why;
  DeviceForm form;
  OpenedLine line;
  if (!parse_device(device, &form, &why) || !open_line(form, &line, &why)) {
    if (reason != nullptr) *reason = why;
    return false;
  }
  owned_ = line.owned;
  side_count_ = 0;
  adopt(line.read_fd);
  write_index_ = 0;
  if (line.write_fd != line.read_fd) {
    write_index_ = 1;
    adopt(line.write_fd);
  }
  // Only an exclusive claim keeps two programs from sharing a serial port; inherited
  // descriptors were handed to us on purpose and are not locked.
  if (owned_ && reader().tty) {
    if (flock(reader().fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno == EWOULDBLOCK ? EBUSY : errno;
      if (reason != nullptr) *reason = device + ": in use by another program (" + describe_error(error) + ")";
      ::close(reader().fd);
      side_count_ = 0;
      return false;
    }
    reader().exclusive = ioctl(reader().fd, TIOCEXCL) == 0;
  }
  // Listeners (the keyboard) let go of a terminal that is the link before it is changed.
  link_.set_link(line.read_fd, line.write_fd, !line.owned);

  // Everything is saved before anything is changed: two descriptors may share one open
  // file description, and the second must not record the first one's changes as original.
  for (int i = 0; i < side_count_; ++i) {
    Side& side = sides_[i];
    side.original_flags = fcntl(side.fd, F_GETFL);
    side.have_termios = side.tty && tcgetattr(side.fd, &side.original) == 0;
  }
  for (int i = 0; i < side_count_; ++i) {
    Side& side = sides_[i];
    if (side.have_termios) configure_tty(side);
    // Sockets take MSG_DONTWAIT per call, so a socket shared with our parent keeps its flags.
    const bool nonblocking = side.original_flags >= 0 && (side.original_flags & O_NONBLOCK) != 0;
    if (!side.socket && !nonblocking && side.original_flags >= 0) {
      fcntl(side.fd, F_SETFL, side.original_flags | O_NONBLOCK);
    } else {
      side.original_flags = -1;  // nothing to put back
    }
    signals::RestoreEntry entry;
    entry.fd = side.fd;
    entry.settings = side.have_termios ? &side.original : nullptr;
    entry.status_flags = side.original_flags;
    if (entry.settings != nullptr || entry.status_flags >= 0) side.rescue = signals::register_restore(entry);
  }

  Side* ctrl = control();
  int bits = 0;
  modem_ioctls_ = ctrl != nullptr && ioctl(ctrl->fd, TIOCMGET, &bits) == 0;
  dcd_ = cts_ = true;
  dcd_lost_ = hung_ = tx_blocked_ = false;
  modem_stale_ = true;
  progress_ = false;
  calls_since_pump_ = 0;
  hangups_at_open_ = signals::hangup_count();
  hangup_reason_.clear();
  tx_.clear();
  rx_.clear();
  telnet_ = form.telnet ? std::make_unique<TelnetFilter>() : nullptr;
  open_ = true;
  return true;
}

void PosixSerialDriver::adopt(int fd) {
  Side& side = sides_[side_count_++];
  side = Side{};
  side.fd = fd;
  side.socket = is_socket_fd(fd);
  side.tty = !side.socket && isatty(fd);
}

void PosixSerialDriver::configure_tty(Side& side) {
  termios t = side.original;
  cfmakeraw(&t);
  // CLOCAL: a missing DCD must neither block nor end reads; DCD is watched by TIOCMGET.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(side.fd, TCSANOW, &t);
}

PosixSerialDriver::Side* PosixSerialDriver::control() {
  for (int i = 0; i < side_count_; ++i) {
    if (sides_[i].tty) return &sides_[i];
  }
  return nullptr;
}

void PosixSerialDriver::restore(Side& side) {
  if (side.have_termios) tcsetattr(side.fd, TCSANOW, &side.original);
  if (side.exclusive) ioctl(side.fd, TIOCNXCL);
  if (side.original_flags >= 0) fcntl(side.fd, F_SETFL, side.original_flags);
  signals::unregister_restore(side.rescue);
  side.rescue = -1;
}

void PosixSerialDriver::close() {
  if (side_count_ == 0) return;
  if (open_) final_flush();
  for (int i = side_count_ - 1; i >= 0; --i) restore(sides_[i]);
  if (owned_) {
    // Only one descriptor is ever owned (a tty path or a socket).
    if (reader().socket) {
      linger_close(reader().fd);
    } else {
      ::close(reader().fd);
    }
  }
  if (open_) link_.clear();
  side_count_ = 0;
  owned_ = false;
  open_ = false;
  tx_.clear();
  rx_.clear();
}

void PosixSerialDriver::final_flush() {
  const int64_t end = now_ms() + kCloseDrainMs;
  while (!hung_ && output_queued()) {
    flush_tx();
    if (hung_ || !output_queued()) break;
    const int64_t left = end - now_ms();
    if (left <= 0) return;
    pollfd p{writer().fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  Side* ctrl = control();
  if (hung_ || ctrl == nullptr) return;
  // The kernel's own queue: restoring the settings under bytes still going out could send
  // them at another speed.
  for (;;) {
    int queued = 0;
    if (ioctl(writer().fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    if (now_ms() >= end) return;
    poll(nullptr, 0, 5);
  }
}

void PosixSerialDriver::linger_close(int fd) {
  // The peer is given a moment to close first. Both ends of a finished run close within a
  // fraction of a second of each other, and the later one is still draining the line when
  // the earlier one's end of file would arrive: it would take that as a lost carrier. So
  // whoever closes first waits here, reading what still comes, until the peer closes (or
  // kLingerMs pass); closing with no unread input also spares the peer a reset.
  const int64_t end = now_ms() + kLingerMs;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    if (n > 0) continue;
    const int64_t left = end - now_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  ::close(fd);
}

void PosixSerialDriver::hang_up(std::string reason) {
  if (hung_) return;
  hung_ = true;
  hangup_reason_ = std::move(reason);
  tx_.clear();
}

void PosixSerialDriver::check_signals() {
  if (!hung_ && signals::hangup_count() != hangups_at_open_) hang_up("SIGHUP");
}

void PosixSerialDriver::pump() {
  calls_since_pump_ = 0;
  tx_blocked_ = false;
  check_signals();
  if (!open_ || hung_) return;
  flush_tx();
  fill_rx();
}

ByteRing& PosixSerialDriver::outgoing() { return telnet_ ? telnet_->encode(tx_, now_ms()) : tx_; }

bool PosixSerialDriver::output_queued() const {
  if (!telnet_) return !tx_.empty();
  return telnet_->line_pending() != 0 || (!tx_.empty() && !telnet_->holding());
}

void PosixSerialDriver::flush_tx() {
  Side& w = writer();
  for (;;) {
    ByteRing& out = outgoing();
    if (hung_ || out.empty()) return;
    const std::span<const uint8_t> run = out.readable();
    const ssize_t n = w.socket ? send(w.fd, run.data(), run.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                               : write(w.fd, run.data(), run.size());
    if (n > 0) {
      out.consume(static_cast<uint32_t>(n));
      progress_ = true;
      // A short write means the kernel is full; asking again would only hear EAGAIN. The
      // wrap of the ring also ends a run, so carry on when the whole run went out.
      if (static_cast<size_t>(n) < run.size()) {
        tx_blocked_ = true;
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      tx_blocked_ = true;
      return;
    }
    // EPIPE, ECONNRESET and EIO are the other side going away; any other error leaves a
    // descriptor that can no longer be trusted, which is a hang-up just the same.
    hang_up(n == 0 ? "write accepted nothing" : describe_error(errno));
  }
}

void PosixSerialDriver::fill_rx() {
  Side& r = reader();
  while (!hung_ && !rx_.full()) {
    const std::span<uint8_t> room = rx_.writable();
    const ssize_t n = r.socket ? recv(r.fd, room.data(), room.size(), MSG_DONTWAIT)
                               : read(r.fd, room.data(), room.size());
    if (n > 0) {
      // Decoding only ever shortens what was read, so it fits the same room.
      const std::span<uint8_t> got = room.first(static_cast<size_t>(n));
      rx_.commit(telnet_ ? telnet_->decode(got) : static_cast<uint32_t>(n));
      progress_ = true;
      if (static_cast<size_t>(n) < room.size()) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    hang_up(n == 0 ? "end of file" : describe_error(errno));
  }
}

void PosixSerialDriver::refresh_modem() {
  modem_stale_ = false;
  if (!modem_ioctls_ || hung_) return;
  Side* ctrl = control();
  int bits = 0;
  if (ctrl == nullptr || ioctl(ctrl->fd, TIOCMGET, &bits) != 0) {
    if (errno == EIO) hang_up(describe_error(EIO));
    return;
  }
  dcd_ = (bits & TIOCM_CAR) != 0;
  cts_ = (bits & TIOCM_CTS) != 0;
  if (!dcd_ && !dcd_lost_) {
    dcd_lost_ = true;
    if (hangup_reason_.empty()) hangup_reason_ = "carrier detect dropped";
  }
}

bool PosixSerialDriver::set_speed(int32_t bps) {
  speed_error_.clear();
  if (!open_ || hung_) {
    speed_error_ = "the line is not open";
    return false;
  }
  if (control() == nullptr) return true;  // sockets and pipes have no speed to set
  for (int i = 0; i < side_count_; ++i) {
    Side& side = sides_[i];
    if (!side.have_termios) continue;
    int error = 0;
    if (!set_tty_speed(side.fd, bps, &error)) {
      speed_error_ = bps > kMaxTtySpeedBps ? "above " + std::to_string(kMaxTtySpeedBps) + " bps"
                                           : describe_error(error);
      return false;
    }
  }
  return true;
}

int32_t PosixSerialDriver::speed_bps() {
  Side* ctrl = control();
  if (!open_ || ctrl == nullptr) return kSocketSpeedBps;
  const int32_t bps = tty_speed(ctrl->fd);
  return bps > 0 ? bps : kSocketSpeedBps;
}

uint32_t PosixSerialDriver::rx_available() {
  if (rx_.empty() || ++calls_since_pump_ >= kCallsPerPump) pump();
  return rx_.size();
}

bool PosixSerialDriver::paced_by_speed() {
  if (!open_ || telnet_) return false;
  const Side& w = writer();
  return w.tty && !w.socket;
}

uint32_t PosixSerialDriver::tx_pending() {
  pump();
  if (!open_ || hung_) return 0;
  uint32_t pending = tx_.size() + (telnet_ ? telnet_->line_pending() : 0);
  Side& w = writer();
  int queued = 0;
  if (w.tty && ioctl(w.fd, TIOCOUTQ, &queued) == 0 && queued > 0) pending += static_cast<uint32_t>(queued);
  return pending < kMaxCount ? pending : kMaxCount;
}

bool PosixSerialDriver::put(uint8_t byte) {
  if (hung_ || !open_) return true;  // a dead line takes everything, so no sender waits
  if (tx_.full()) {
    pump();
    if (hung_) return true;
    if (tx_.full()) return false;
  }
  tx_.push(byte);
  progress_ = true;
  if (!tx_blocked_ && (tx_.size() % kWriteChunk) == 0) flush_tx();
  return true;
}

size_t PosixSerialDriver::put_bytes(std::span<const uint8_t> bytes) {
  if (hung_ || !open_) return bytes.size();
  size_t n = 0;
  while (n < bytes.size()) {
    if (tx_.full()) {
      pump();
      if (hung_) return bytes.size();
      if (tx_.full()) break;
    }
    // Copied in runs that end where put would flush: at each multiple of kWriteChunk.
    const std::span<uint8_t> room = tx_.writable();
    const size_t to_chunk = kWriteChunk - tx_.size() % kWriteChunk;
    const size_t k = std::min({room.size(), bytes.size() - n, to_chunk});
    std::memcpy(room.data(), bytes.data() + n, k);
    tx_.commit(static_cast<uint32_t>(k));
    n += k;
    progress_ = true;
    if (!tx_blocked_ && (tx_.size() % kWriteChunk) == 0) flush_tx();
  }
  return n;
}

size_t PosixSerialDriver::get_bytes(std::span<uint8_t> out) {
  if (rx_.empty() || ++calls_since_pump_ >= kCallsPerPump) pump();
  size_t n = 0;
  while (n < out.size() && !rx_.empty()) {
    const std::span<const uint8_t> run = rx_.readable();
    const size_t k = std::min(run.size(), out.size() - n);
    std::memcpy(out.data() + n, run.data(), k);
    rx_.consume(static_cast<uint32_t>(k));
    n += k;
  }
  if (n != 0) progress_ = true;
  return n;
}

std::optional<uint8_t> PosixSerialDriver::get() {
  if (rx_.empty() || ++calls_since_pump_ >= kCallsPerPump) pump();
  if (rx_.empty()) return std::nullopt;
  progress_ = true;
  return rx_.pop();
}

ModemStatus PosixSerialDriver::status() {
  // A closed port keeps reporting the line as it last was: the program still asks once
  // after closing whether the carrier went away during the close.
  if (!open_) return ModemStatus{!hung_ && !dcd_lost_, !hung_ && cts_, hung_};
  if (modem_stale_ || ++calls_since_pump_ >= kCallsPerPump) {
    pump();
    refresh_modem();
  } else {
    check_signals();
  }
  if (hung_) return ModemStatus{false, false, true};
  return ModemStatus{!dcd_lost_, cts_, false};
}

void PosixSerialDriver::purge_output() {
  tx_.clear();
  Side& w = writer();
  if (open_ && !hung_ && w.tty) tcflush(w.fd, TCOFLUSH);
}

void PosixSerialDriver::purge_input() {
  rx_.clear();
  Side& r = reader();
  if (open_ && !hung_ && r.tty) tcflush(r.fd, TCIFLUSH);
}

void PosixSerialDriver::set_flow_mask(uint8_t mask) {
  if (!open_ || hung_) return;
  for (int i = 0; i < side_count_; ++i) {
    Side& side = sides_[i];
    if (!side.have_termios) continue;
    termios t{};
    if (tcgetattr(side.fd, &t) != 0) continue;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (mask & kFlowMaskCtsRtsBit) t.c_cflag |= CRTSCTS;
    if (mask & kFlowMaskXonTxBit) t.c_iflag |= IXON;
    if (mask & kFlowMaskXonRxBit) t.c_iflag |= IXOFF;
    // The control characters of a raw tty may be anything; XON/XOFF need their usual values.
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    tcsetattr(side.fd, TCSANOW, &t);
  }
}

void PosixSerialDriver::set_rts(bool on) {
  Side* ctrl = control();
  if (!open_ || hung_ || !modem_ioctls_ || ctrl == nullptr) return;
  int bit = TIOCM_RTS;
  ioctl(ctrl->fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void PosixSerialDriver::on_idle() {
  pump();
  modem_stale_ = true;
}

bool PosixSerialDriver::take_progress() {
  const bool moved = progress_;
  progress_ = false;
  return moved;
}

void PosixSerialDriver::add_poll_fds(std::vector<pollfd>& fds) {
  if (!open_ || hung_) return;
  const int rfd = reader().fd;
  const int wfd = writer().fd;
  const short read_events = rx_.full() ? 0 : POLLIN;
  const short write_events = output_queued() ? POLLOUT : 0;
  if (rfd == wfd) {
    if (read_events | write_events) fds.push_back({rfd, static_cast<short>(read_events | write_events), 0});
    return;
  }
  if (read_events) fds.push_back({rfd, read_events, 0});
  if (write_events) fds.push_back({wfd, write_events, 0});
}

}  // namespace tandro
