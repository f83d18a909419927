/*
 * Turns a word naming a line into a DeviceForm, then opens that form as a pair of descriptors.
 * parse_device only examines text; open_line does the system calls, so a form has to be parsed
 * before it is opened. Standard input and output and inherited descriptors are just checked for
 * being open, TCP forms go through connect_tcp or listen_tcp, and any other word is opened as a
 * terminal path. Both steps return false with a message in *reason when they fail. The TCP waits
 * share wait_for, which gives up when the hangup or terminate count changes.
 */
#include "platform/line_device.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <strings.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/signals.h"

namespace tandro {
namespace {

// Applies to each address separately: a host with two silent addresses can take 60 seconds.
constexpr int kConnectTimeoutMs = 30000;

// Case is ignored, so "TCP:host:23" matches "tcp:".
bool starts_with_keyword(const std::string& text, const char* keyword) {
  const size_t n = std::strlen(keyword);
  return text.size() >= n && strncasecmp(text.c_str(), keyword, n) == 0;
}

// At most five digits are accepted, which keeps value below 100000 before the range check. The
// text is stored as typed, so "00080" stays "00080".
bool parse_port(const std::string& text, std::string* port) {
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = text;
  return true;
}

// HOST:PORT with the port after the last colon; [v6]:PORT loses its brackets.
bool split_host_port(const std::string& text, std::string* host, std::string* port) {
  // Taking the last colon lets a bare IPv6 address through: "::1:23" gives host "::1" and port
  // "23", the same as "[::1]:23".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // Catches "[]:23", which is empty once its brackets are gone.
  if (h.empty()) return false;
  *host = h;
  return parse_port(text.substr(colon + 1), port);
}

std::string with_errno(const std::string& device, int error) {
  return device + ": " + std::strerror(error);
}

// Whether a signal that should end a wait for a connection has arrived since `baseline`.
struct SignalBaseline {
  uint32_t hangups = signals::hangup_count();
  uint32_t terminates = signals::terminate_count();
  // Compares for inequality rather than order, so a counter that wraps round still counts as
  // changed.
  bool changed() const {
    return signals::hangup_count() != hangups || signals::terminate_count() != terminates;
  }
};

// The monotonic clock keeps a deadline right when the system's time of day is set during a wait.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` on fd, also waking for signals. Returns 1 when ready, 0 on time-out
// (timeout_ms < 0 waits for ever), -1 when a signal asked us to stop.
int wait_for(int fd, short events, int timeout_ms, const SignalBaseline& baseline) {
  const int64_t end = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  for (;;) {
    // Checked before every poll, so a signal that came after the baseline was taken but before
    // this call also ends the wait.
    if (baseline.changed()) return -1;
    int slice = 1000;  // also bounds the wait when no signal pipe exists
    if (timeout_ms >= 0) {
      const int64_t left = end - now_ms();
      if (left <= 0) return 0;
      if (left < slice) slice = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, events, 0}, {signals::wakeup_fd(), POLLIN, 0}};
    const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, slice);
    // Emptying the pipe keeps the next poll from returning at once for the same signal. The loop
    // then looks at the counts again; a wakeup that changed neither simply resumes the wait with
    // the time left.
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) signals::drain_wakeup();
    // Any event counts, POLLERR and POLLHUP included, so 1 means there is something to ask the
    // descriptor about, not that it succeeded. An interrupted poll leaves revents at 0 and goes
    // round again.
    if (n > 0 && fds[0].revents != 0) return 1;
  }
}

void tune_socket(int fd) {
  const int one = 1;
  // Frames and replies are small and latency-bound; Nagle would hold them back.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool resolve(const DeviceForm& form, bool passive, addrinfo** result, std::string* reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already known to be digits, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  const int rc = getaddrinfo(form.host.c_str(), form.port.c_str(), &hints, result);
  // EAI_SYSTEM means the real cause is in errno; the other codes have their own texts.
  if (rc != 0) {
    *reason = form.text + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
    return false;
  }
  return true;
}

bool connect_tcp(const DeviceForm& form, OpenedLine* line, std::string* reason) {
  addrinfo* list = nullptr;
  if (!resolve(form, false, &list, reason)) return false;
  const SignalBaseline baseline;
  int error = ECONNREFUSED;
  int fd = -1;
  // Tries the addresses in the resolver's order and keeps the first that connects; if none does,
  // the last error is the one reported.
  for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    const int s = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
      error = errno;
      continue;
    }
    int rc = connect(s, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      const int ready = wait_for(s, POLLOUT, kConnectTimeoutMs, baseline);
      if (ready == 1) {
        // A finished non-blocking connect reports its result through SO_ERROR. This overwrites
        // error, and 0 there means connected.
        socklen_t len = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len);
        rc = error == 0 ? 0 : -1;
      } else {
        error = ready == 0 ? ETIMEDOUT : EINTR;
      }
    } else if (rc != 0) {
      error = errno;
    }
    if (rc == 0) {
      fd = s;
    } else {
      ::close(s);
      // A signal ends the whole attempt, not just this address.
      if (error == EINTR) break;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) {
    *reason = with_errno(form.text, error);
    return false;
  }
  tune_socket(fd);
  *line = OpenedLine{fd, fd, true};
  return true;
}

bool listen_tcp(const DeviceForm& form, OpenedLine* line, std::string* reason) {
  addrinfo* list = nullptr;
  if (!resolve(form, true, &list, reason)) return false;
  int error = EADDRNOTAVAIL;
  int listener = -1;
  for (addrinfo* ai = list; ai != nullptr && listener < 0; ai = ai->ai_next) {
    const int s = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
      error = errno;
      continue;
    }
    const int one = 1;
    // Allows binding again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && listen(s, 1) == 0) {
      listener = s;
    } else {
      error = errno;
      ::close(s);
    }
  }
  freeaddrinfo(list);
  if (listener < 0) {
    *reason = with_errno(form.text, error);
    return false;
  }
  // Waits without a time limit for one caller, after which the listener is closed, so a form
  // yields a single connection.
  const SignalBaseline baseline;
  int fd = -1;
  while (fd < 0) {
    if (wait_for(listener, POLLIN, -1, baseline) < 0) {
      error = EINTR;
      break;
    }
    fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // These errors mean the caller vanished before accept or the call was interrupted, so waiting
    // goes on. The listener is non-blocking, so accept cannot hang in that case.
    if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
        errno != ECONNABORTED) {
      error = errno;
      break;
    }
  }
  ::close(listener);
  if (fd < 0) {
    *reason = with_errno(form.text, error);
    return false;
  }
  tune_socket(fd);
  *line = OpenedLine{fd, fd, true};
  return true;
}

}  // namespace

bool parse_device(const std::string& word, DeviceForm* form, std::string* reason) {
  *form = DeviceForm{};
  form->text = word;
  std::string device = word;
  constexpr const char* kTelnetSuffix = "+telnet";
  const size_t suffix = std::strlen(kTelnetSuffix);
  // The suffix must follow something: "+telnet" alone is taken as a path.
  if (device.size() > suffix &&
      strcasecmp(device.c_str() + device.size() - suffix, kTelnetSuffix) == 0) {
    form->telnet = true;
    device.resize(device.size() - suffix);
  }
  const bool telnet_form = starts_with_keyword(device, "telnet:");
  if (telnet_form) {
    form->telnet = true;
    // Rewritten so that the tcp branch below parses it: "telnet:host:23" becomes "tcp:host:23"
    // with telnet set. form->text keeps the original word for messages.
    device = "tcp:" + device.substr(7);
  }
  if (device.empty()) {
    *reason = "no device named";
    return false;
  }
  if (strcasecmp(device.c_str(), "stdio") == 0) {
    form->kind = LineKind::kStdio;
    return true;
  }
  if (starts_with_keyword(device, "fd:")) {
    const std::string digits = device.substr(3);
    long value = 0;
    // Nine digits at most, so the largest value, 999999999, fits an int.
    bool ok = !digits.empty() && digits.size() <= 9;
    for (char c : digits) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) value = value * 10 + (c - '0');
    }
    if (!ok) {
      *reason = word + ": expected fd:N with N a descriptor number";
      return false;
    }
    form->kind = LineKind::kInherited;
    form->fd = static_cast<int>(value);
    return true;
  }
  if (starts_with_keyword(device, "tcp:")) {
    form->kind = LineKind::kTcpConnect;
    if (!split_host_port(device.substr(4), &form->host, &form->port)) {
      *reason = word + (telnet_form ? ": expected telnet:HOST:PORT with PORT 1..65535"
                                    : ": expected tcp:HOST:PORT with PORT 1..65535");
      return false;
    }
    return true;
  }
  if (starts_with_keyword(device, "listen:")) {
    form->kind = LineKind::kTcpListen;
    const std::string rest = device.substr(7);
    // A port alone listens on loopback only: "listen:2323" gives host 127.0.0.1. The comma
    // expression sets the host and takes its result from parse_port.
    const bool ok = rest.find(':') == std::string::npos
                        ? (form->host = "127.0.0.1", parse_port(rest, &form->port))
                        : split_host_port(rest, &form->host, &form->port);
    if (!ok) {
      *reason = word + ": expected listen:[ADDR:]PORT with PORT 1..65535";
      return false;
    }
    return true;
  }
  form->kind = LineKind::kTtyPath;
  form->path = device;
  return true;
}

bool open_line(const DeviceForm& form, OpenedLine* line, std::string* reason) {
  switch (form.kind) {
    case LineKind::kStdio:
      for (int fd : {0, 1}) {
        // F_GETFD changes nothing and fails with EBADF when the descriptor is not open.
        if (fcntl(fd, F_GETFD) < 0) {
          *reason = form.text + ": " + (fd == 0 ? "standard input: " : "standard output: ") +
                    std::strerror(errno);
          return false;
        }
      }
      *line = OpenedLine{0, 1, false};
      return true;
    case LineKind::kInherited:
      if (fcntl(form.fd, F_GETFD) < 0) {
        *reason = with_errno(form.text, errno);
        return false;
      }
      *line = OpenedLine{form.fd, form.fd, false};
      return true;
    case LineKind::kTcpConnect:
      return connect_tcp(form, line, reason);
    case LineKind::kTcpListen:
      return listen_tcp(form, line, reason);
    case LineKind::kTtyPath:
      break;
  }
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
  // open from waiting for carrier on a serial port.
  const int fd = ::open(form.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = with_errno(form.text, errno);
    return false;
  }
  if (!isatty(fd)) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    *reason = form.text + ": not a terminal device (" + std::strerror(error) + ")";
    return false;
  }
  *line = OpenedLine{fd, fd, true};
  return true;
}

}  // namespace tandro
