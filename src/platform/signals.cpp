#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::signals {
namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "counters are used in handlers");
static_assert(std::atomic<int>::is_always_lock_free, "the pipe is used in handlers");

constexpr int kRescueSlots = 16;
constexpr size_t kRescueTextMax = 63;

// A slot is claimed by registration, filled, then made active; the rescue only reads
// active slots.
struct RescueSlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> active{false};
  int fd = -1;
  bool has_settings = false;
  termios settings{};
  int status_flags = -1;
  char text[kRescueTextMax + 1] = {};
  size_t text_len = 0;
  uint32_t order = 0;
};

std::atomic<bool> g_installed{false};
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
std::atomic<uint32_t> g_hangups{0};
std::atomic<uint32_t> g_terminates{0};
std::atomic<uint32_t> g_terminates_taken{0};
std::atomic<uint32_t> g_registrations{0};
RescueSlot g_rescue[kRescueSlots];

// The number of SIGTERMs not taken up at which the handler stops asking nicely.
constexpr uint32_t kTerminateForce = 3;

void wake() {
  const int saved = errno;
  const int fd = g_pipe_write.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes the waiter; the byte may be dropped.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

void end_by_default(int sig) {
  run_rescue();
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void on_hangup(int) {
  g_hangups.fetch_add(1);
  wake();
}

void on_terminate(int sig) {
  const uint32_t n = g_terminates.fetch_add(1) + 1;
  wake();
  if (n - g_terminates_taken.load() >= kTerminateForce) end_by_default(sig);
}

void on_fatal(int sig) { end_by_default(sig); }

void set_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

bool currently_ignored(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

void install() {
  if (g_installed.exchange(true)) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    g_pipe_read.store(fds[0]);
    g_pipe_write.store(fds[1]);
  }
  // No SA_RESTART: a blocking call (connect, accept) returns EINTR and looks at the counters.
  set_handler(SIGHUP, on_hangup, 0);
  set_handler(SIGTERM, on_terminate, 0);
  // Control-C is the operator's abort, like SIGTERM; left alone when the parent started us
  // with it ignored (nohup, a background job).
  if (!currently_ignored(SIGINT)) set_handler(SIGINT, on_terminate, 0);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    set_handler(sig, on_fatal, SA_RESETHAND | SA_NODEFER);
  }
  // Left alone when the parent started us with them ignored (nohup, a background job).
  if (!currently_ignored(SIGQUIT)) set_handler(SIGQUIT, on_fatal, SA_RESETHAND | SA_NODEFER);
}

int wakeup_fd() { return g_pipe_read.load(); }

void drain_wakeup() {
  const int fd = g_pipe_read.load();
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

uint32_t hangup_count() { return g_hangups.load(); }
uint32_t terminate_count() { return g_terminates.load(); }

void acknowledge_terminate(uint32_t count) { g_terminates_taken.store(count); }

int register_restore(const RestoreEntry& entry) {
  for (int i = 0; i < kRescueSlots; ++i) {
    RescueSlot& slot = g_rescue[i];
    bool expected = false;
    if (!slot.claimed.compare_exchange_strong(expected, true)) continue;
    slot.fd = entry.fd;
    slot.has_settings = entry.settings != nullptr;
    if (slot.has_settings) slot.settings = *entry.settings;
    slot.status_flags = entry.status_flags;
    slot.text_len = entry.text.size() < kRescueTextMax ? entry.text.size() : kRescueTextMax;
    if (slot.text_len > 0) std::memcpy(slot.text, entry.text.data(), slot.text_len);
    slot.order = g_registrations.fetch_add(1) + 1;
    slot.active.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_restore(int handle) {
  if (handle < 0 || handle >= kRescueSlots) return;
  RescueSlot& slot = g_rescue[handle];
  slot.active.store(false, std::memory_order_release);
  slot.claimed.store(false, std::memory_order_release);
}

bool first_registered_settings(int fd, termios* settings) {
  struct stat device{};
  if (fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  int pick = -1;
  for (int i = 0; i < kRescueSlots; ++i) {
    const RescueSlot& slot = g_rescue[i];
    if (!slot.active.load(std::memory_order_acquire) || !slot.has_settings) continue;
    struct stat other{};
    if (fstat(slot.fd, &other) != 0 || !S_ISCHR(other.st_mode) || other.st_rdev != device.st_rdev) continue;
    if (pick < 0 || slot.order < g_rescue[pick].order) pick = i;
  }
  if (pick < 0) return false;
  *settings = g_rescue[pick].settings;
  return true;
}

void run_rescue() {
  const int saved = errno;
  // The newest registration first, so that a descriptor registered twice (a terminal that
  // is both keyboard and screen) ends in the state that was found first.
  uint32_t below = UINT32_MAX;
  for (;;) {
    int pick = -1;
    for (int i = 0; i < kRescueSlots; ++i) {
      const RescueSlot& slot = g_rescue[i];
      if (!slot.active.load(std::memory_order_acquire) || slot.order >= below) continue;
      if (pick < 0 || slot.order > g_rescue[pick].order) pick = i;
    }
    if (pick < 0) break;
    const RescueSlot& slot = g_rescue[pick];
    below = slot.order;
    if (slot.text_len > 0) {
      [[maybe_unused]] ssize_t n = write(slot.fd, slot.text, slot.text_len);
    }
    if (slot.has_settings) tcsetattr(slot.fd, TCSANOW, &slot.settings);
    if (slot.status_flags >= 0) fcntl(slot.fd, F_SETFL, slot.status_flags);
  }
  errno = saved;
}

}  // namespace tandro::signals
