#include "relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <poll.h>

namespace tandro::nullmodem {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// A closed slave is looked at again this often, to see it reopened.
constexpr int64_t kProbeIntervalNs = 20 * kNsPerMs;
// Waking for every byte at high speeds would cost thousands of wake-ups a second; bytes
// keep their own due times, so waking at most every two milliseconds only groups them.
constexpr int64_t kMinSleepNs = 2 * kNsPerMs;
// A wire that still holds this much keeps its line busy for a while, so the sender is read
// again only once this much room has opened up: fewer, larger reads at the same rate.
constexpr size_t kReadBatch = 1024;
// Both ends must stay closed this long before the run ends, so that a user that closes and
// reopens its line (to probe it, say) does not end the run.
constexpr int64_t kCloseGraceNs = 250 * kNsPerMs;
constexpr size_t kChunk = 4096;

bool wants_input(const Wire& wire) {
  return wire.room() >= std::min(kReadBatch, wire.capacity()) || !wire.next_due_ns();
}

int64_t deadline_after(int64_t start_ns, int64_t amount, int64_t unit_ns) {
  return amount > 0 ? start_ns + amount * unit_ns : kNever;
}

WireConfig wire_config(const LineOptions& options) {
  return WireConfig{.bps = options.bps,
                    .latency_ns = options.latency_ms * kNsPerMs,
                    .bit_error_rate = static_cast<uint64_t>(options.bit_error_rate),
                    .burst = static_cast<uint64_t>(options.burst),
                    .drop = static_cast<uint64_t>(options.drop)};
}

}  // namespace

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Relay::Relay(const LineOptions& options, PtyEnd& a, PtyEnd& b)
    : options_(options),
      a_(a),
      b_(b),
      a_to_b_(wire_config(options), options.seed),
      // The second direction gets a generator of its own, derived from the same seed.
      b_to_a_(wire_config(options), NoiseSource(options.seed ^ 0xB0B0B0B0B0B0B0B0ull).next()),
      directions_{{a_, b_, a_to_b_}, {b_, a_, b_to_a_}} {
  if (!options.record_prefix.empty()) {
    directions_[0].record = std::fopen((options.record_prefix + ".ab").c_str(), "wb");
    directions_[1].record = std::fopen((options.record_prefix + ".ba").c_str(), "wb");
  }
}

Relay::~Relay() {
  for (Direction& d : directions_) {
    if (d.record != nullptr) std::fclose(d.record);
  }
}

void Relay::deliver(Direction& d, int64_t now_ns) {
  d.write_blocked = false;
  if (d.to.fd() < 0) return;
  if (d.to.hung_up()) {
    // Nobody is listening at the far end, as with a cable whose other port is closed.
    d.wire.discard_due(now_ns);
    return;
  }
  uint8_t buffer[kChunk];
  while (size_t n = d.wire.peek_due(now_ns, buffer, sizeof buffer)) {
    const ssize_t written = d.to.write_some(buffer, n);
    if (written < 0) {
      d.to.probe(now_ns);
      d.wire.discard_due(now_ns);
      return;
    }
    d.wire.consume(static_cast<size_t>(written));
    if (static_cast<size_t>(written) < n) {
      d.write_blocked = true;
      return;
    }
  }
}

bool Relay::collect(Direction& d, int64_t now_ns) {
  if (d.from.fd() < 0) return true;
  // A closed slave may have left bytes behind; it is not polled, so look each time.
  if (!wants_input(d.wire) || !(d.readable || d.from.hung_up())) return true;
  uint8_t buffer[kChunk];
  while (size_t room = d.wire.room()) {
    const ssize_t n = d.from.read_some(buffer, std::min(room, sizeof buffer));
    if (n > 0) {
      d.wire.take(buffer, static_cast<size_t>(n), now_ns);
      if (d.record != nullptr) {
        std::fwrite(buffer, 1, static_cast<size_t>(n), d.record);
        std::fflush(d.record);
      }
      continue;
    }
    d.readable = false;
    if (n < 0) {
      if (errno != EIO) {
        std::fprintf(stderr, "nullmodem: %s: read: %s\n", d.from.slave_name().c_str(),
                     std::strerror(errno));
        return false;
      }
      // EIO: no slave is open and nothing it wrote is left.
      d.from.probe(now_ns);
    }
    break;
  }
  return true;
}

bool Relay::both_closed(int64_t now_ns) const {
  if (!a_.hung_up() || !b_.hung_up() || !a_.ever_opened() || !b_.ever_opened()) return false;
  return now_ns - std::max(a_.hung_up_since_ns(), b_.hung_up_since_ns()) >= kCloseGraceNs;
}

int64_t Relay::next_wake_ns(int64_t now_ns, int64_t limit_ns) const {
  int64_t wake_ns = limit_ns;
  for (const Direction& d : directions_) {
    if (d.write_blocked) continue;  // poll reports when the master takes more
    if (auto due = d.wire.next_due_ns()) {
      wake_ns = std::min(wake_ns, std::max(*due, now_ns + kMinSleepNs));
    }
  }
  if (a_.hung_up() || b_.hung_up()) wake_ns = std::min(wake_ns, now_ns + kProbeIntervalNs);
  if (a_.hung_up() && b_.hung_up()) {
    const int64_t since = std::max(a_.hung_up_since_ns(), b_.hung_up_since_ns());
    wake_ns = std::min(wake_ns, std::max(since + kCloseGraceNs, now_ns));
  }
  return wake_ns;
}

void Relay::fill_poll_set(pollfd fds[2]) const {
  for (int i = 0; i < 2; ++i) {
    const PtyEnd& end = i == 0 ? a_ : b_;
    const Direction& out = directions_[i];     // this end sends
    const Direction& in = directions_[1 - i];  // this end receives
    // With no events asked for, poll still reports the hang-up of a slave that closes.
    short events = 0;
    if (wants_input(out.wire)) events |= POLLIN;
    if (in.write_blocked) events |= POLLOUT;
    fds[i] = pollfd{end.hung_up() ? -1 : end.fd(), events, 0};
  }
}

RelayEnd Relay::run(int signal_fd) {
  const int64_t start_ns = monotonic_ns();
  const int64_t hangup_ns = deadline_after(start_ns, options_.hangup_after_ms, kNsPerMs);
  const int64_t stop_ns = deadline_after(start_ns, options_.max_seconds, 1000 * kNsPerMs);

  for (;;) {
    int64_t now_ns = monotonic_ns();
    if (now_ns >= hangup_ns) {
      a_.close_master();
      b_.close_master();
      return RelayEnd::kHungUp;
    }
    if (now_ns >= stop_ns) return RelayEnd::kTimeLimit;

    for (PtyEnd* end : {&a_, &b_}) {
      if (end->hung_up()) end->probe(now_ns);
    }
    for (Direction& d : directions_) deliver(d, now_ns);
    for (Direction& d : directions_) {
      if (!collect(d, now_ns)) return RelayEnd::kError;
    }
    // Without pacing or latency, what was just read is due at once.
    for (Direction& d : directions_) deliver(d, now_ns);
    if (both_closed(now_ns)) return RelayEnd::kBothClosed;

    const int64_t wake_ns = next_wake_ns(now_ns, std::min(hangup_ns, stop_ns));
    // Index 0 and 1: the masters of A and B; 2: the signals.
    pollfd fds[3];
    fill_poll_set(fds);
    fds[2] = pollfd{signal_fd, POLLIN, 0};
    timespec timeout{};
    if (wake_ns != kNever) {
      const int64_t wait_ns = std::max<int64_t>(wake_ns - monotonic_ns(), 0);
      timeout.tv_sec = static_cast<time_t>(wait_ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait_ns % 1'000'000'000);
    }
    if (ppoll(fds, 3, wake_ns != kNever ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "nullmodem: poll: %s\n", std::strerror(errno));
      return RelayEnd::kError;
    }
    if (fds[2].revents != 0) return RelayEnd::kSignal;
    now_ns = monotonic_ns();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0) continue;
      (i == 0 ? a_ : b_).note_revents(fds[i].revents, now_ns);
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) directions_[i].readable = true;
    }
  }
}

}  // namespace tandro::nullmodem
