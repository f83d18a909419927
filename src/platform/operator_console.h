// The operator's console as main builds it, and the clock's hook that keeps it current.
//
// `make_operator_console` is where the program's console is chosen. Today it is always the
// line console; the full-screen console will be chosen here when the operator's terminal
// can show it.
//
// ConsoleIdle makes any Console take part in the clock's idle passes: its output is written
// out before every wait and, while the link is busy and the clock never waits, at least every
// kConsoleFlushMs, so a progress line never lags behind the transfer.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/console.h"
#include "platform/idle_participant.h"
#include "platform/link_identity.h"

namespace tandro {

inline constexpr int64_t kConsoleFlushMs = 50;

std::unique_ptr<Console> make_operator_console(const LinkIdentity& link);

class ConsoleIdle final : public IdleParticipant {
 public:
  explicit ConsoleIdle(Console& console) : console_(console) {}

  void on_idle() override;
  void before_wait() override;

 private:
  Console& console_;
  int64_t last_flush_ms_ = 0;
};

}  // namespace tandro
