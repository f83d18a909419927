#include "platform/operator_console.h"

#include <ctime>

#include "platform/line_console.h"

namespace tandro {
namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::unique_ptr<Console> make_operator_console(const LinkIdentity& link) {
  return std::make_unique<LineConsole>(link);
}

void ConsoleIdle::on_idle() {
  const int64_t now = now_ms();
  if (now - last_flush_ms_ < kConsoleFlushMs) return;
  last_flush_ms_ = now;
  console_.flush();
}

void ConsoleIdle::before_wait() {
  last_flush_ms_ = now_ms();
  console_.flush();
}

}  // namespace tandro
