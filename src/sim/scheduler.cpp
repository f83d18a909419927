#include "sim/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tandro::sim {

Scheduler::Scheduler(uint32_t quantum_ms) : quantum_ms_(quantum_ms == 0 ? 1 : quantum_ms) {}

void Scheduler::give(int who) {
  turn_.store(who, std::memory_order_release);
  turn_.notify_all();
}

void Scheduler::wait_for(int who) {
  // The other end usually gives the baton back within microseconds, and spinning for it
  // saves the two system calls of sleeping and waking. But when both ends share one core
  // the spin only delays the other end, so the spin adapts: it shrinks by a sixteenth after
  // each spin that had to sleep, and grows back to twice what a successful spin took.
  uint32_t* budget = who >= 0 && who < 2 ? &spin_budget_[who] : nullptr;
  const uint32_t spins = budget != nullptr ? *budget : kMinSpins;
  for (uint32_t spin = 0; spin < spins; ++spin) {
    if (turn_.load(std::memory_order_acquire) == who) {
      if (budget != nullptr) *budget = std::min(kMaxSpins, std::max(*budget, 2 * spin + kMinSpins));
      return;
    }
    __builtin_ia32_pause();
  }
  if (budget != nullptr) *budget = std::max(kMinSpins, *budget - *budget / 16);
  int t = turn_.load(std::memory_order_acquire);
  while (t != who) {
    turn_.wait(t, std::memory_order_acquire);
    t = turn_.load(std::memory_order_acquire);
  }
}

void Scheduler::check_turn(End e) const {
  if (!running_.load(std::memory_order_relaxed)) return;
  const int i = index_of(e);
  if (turn_.load(std::memory_order_relaxed) != i || threads_[i] != std::this_thread::get_id()) {
    std::fprintf(stderr, "simulator: end %c ran without holding the baton\n", end_name(e));
    std::abort();
  }
}

void Scheduler::advance() {
  now_ms_ += quantum_ms_;
  yielded_[0] = yielded_[1] = false;
  if (on_advance_) on_advance_(now_ms_);
}

void Scheduler::yield(End e) {
  const int i = index_of(e);
  ++yields_;
  if (!running_.load(std::memory_order_relaxed)) {
    clock_reads_[i] = polls_[i] = 0;
    advance();
    return;
  }
  check_turn(e);
  clock_reads_[i] = polls_[i] = 0;
  yielded_[i] = true;
  const int o = index_of(other(e));
  if (yielded_[o] || finished_[o]) advance();
  if (!finished_[o]) {
    give(o);
    wait_for(i);
  }
  if (halting_) throw SimHalted{};
}

void Scheduler::note_clock_read(End e) {
  check_turn(e);
  const int i = index_of(e);
  if (++clock_reads_[i] >= 2) yield(e);
}

void Scheduler::note_poll(End e) {
  const int i = index_of(e);
  if (++polls_[i] >= kPollsBeforeYield) yield(e);
}

void Scheduler::finish(End e) {
  const int i = index_of(e);
  finished_[i] = true;
  const int o = index_of(other(e));
  if (!finished_[o]) {
    give(o);
    return;
  }
  // The runner waits on its own flag, so that it is not woken by every hand-over.
  give(kDone);
  done_.store(true, std::memory_order_release);
  done_.notify_all();
}

void Scheduler::run(const std::function<void()>& body_a, const std::function<void()>& body_b) {
  finished_[0] = finished_[1] = false;
  yielded_[0] = yielded_[1] = false;
  clock_reads_[0] = clock_reads_[1] = polls_[0] = polls_[1] = 0;
  std::exception_ptr errors[2];
  turn_.store(kNobody);
  done_.store(false);
  running_.store(true);

  auto end_thread = [&](End e, const std::function<void()>& body) {
    const int i = index_of(e);
    wait_for(i);
    threads_[i] = std::this_thread::get_id();
    try {
      if (!halting_) body();
    } catch (const SimHalted&) {
      // Halted: the end has unwound and stops here.
    } catch (...) {
      errors[i] = std::current_exception();
    }
    finish(e);
  };
  std::thread a(end_thread, End::a, std::cref(body_a));
  std::thread b(end_thread, End::b, std::cref(body_b));
  give(index_of(End::a));
  while (!done_.load(std::memory_order_acquire)) done_.wait(false, std::memory_order_acquire);
  a.join();
  b.join();
  running_.store(false);
  turn_.store(kNobody);
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace tandro::sim
