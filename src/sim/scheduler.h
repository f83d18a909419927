// Virtual time, and the baton that lets two ends run one at a time.
//
// Each end of a simulated run is a body of code on its own thread, but only the end that
// holds the baton runs; the other waits. An end gives the baton away by yielding, which its
// clock does on every `idle()` and on every second `ticks_now()` without an idle between
// (so that no loop that waits on the clock alone can spin forever), and which its driver and
// keyboard do after a long run of calls without one (a loop that polls nothing but the
// driver would otherwise never give way). A byte that the driver accepts or delivers is
// progress and starts both counts afresh: a loop that reads the clock for every byte it
// moves is working, not waiting, and must not be slowed to two bytes a quantum. Progress is
// bounded by what the line holds, so this cannot spin either. Virtual time stands still while the ends run and
// moves on by one quantum once both have yielded since the last step (or at every yield when
// the other end has finished); the `on_advance` hook then moves the line. Which end runs and
// for how long depends only on what the ends do, never on the host's thread timing, so a run
// is exactly repeatable.
//
// `halt` makes every later yield throw `SimHalted` out of the yielding end, unwinding it:
// the last resort for an end that ignores every reason to stop. Without a run in progress
// (a test driving the simulated platform from one thread) a yield simply moves time on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "sim/line_config.h"

namespace tandro::sim {

// Thrown out of a yield once the run has been halted.
struct SimHalted {};

class Scheduler {
 public:
  explicit Scheduler(uint32_t quantum_ms = 1);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  uint32_t now_ms() const { return now_ms_; }
  uint32_t quantum_ms() const { return quantum_ms_; }
  // Called, by whichever end holds the baton, each time virtual time has moved on.
  void on_advance(std::function<void(uint32_t now_ms)> hook) { on_advance_ = std::move(hook); }

  // Runs both bodies, A first, until both have returned. An exception that escapes a body
  // (other than SimHalted) ends that end and is rethrown here once both are done.
  void run(const std::function<void()>& body_a, const std::function<void()>& body_b);

  // From inside a body (or from a single thread when no run is in progress).
  void yield(End e);
  void note_clock_read(End e);
  void note_poll(End e);
  void note_progress(End e) { clock_reads_[index_of(e)] = polls_[index_of(e)] = 0; }
  // Aborts the process when `e` does not hold the baton on its own thread.
  void check_turn(End e) const;

  void halt() { halting_ = true; }
  bool halting() const { return halting_; }
  bool finished(End e) const { return finished_[index_of(e)]; }
  uint64_t yields() const { return yields_; }

  // Calls to the driver or keyboard after which an end yields even without an idle.
  static constexpr uint32_t kPollsBeforeYield = 8192;

 private:
  static constexpr int kNobody = -1;
  static constexpr uint32_t kMinSpins = 16;
  static constexpr uint32_t kMaxSpins = 4096;
  static constexpr int kDone = 2;

  void advance();
  void give(int who);
  void wait_for(int who);
  void finish(End e);

  const uint32_t quantum_ms_;
  uint32_t now_ms_ = 0;
  std::function<void(uint32_t)> on_advance_;
  std::atomic<int> turn_{kNobody};
  std::atomic<bool> running_{false};
  std::atomic<bool> done_{false};
  // The fields below are touched only by the holder of the baton; handing it over through
  // `turn_` (release, then acquire) orders them between the threads.
  bool finished_[2] = {false, false};
  bool yielded_[2] = {false, false};
  uint32_t clock_reads_[2] = {0, 0};
  uint32_t polls_[2] = {0, 0};
  std::thread::id threads_[2];
  bool halting_ = false;
  uint64_t yields_ = 0;
  // How long each end spins for the baton before it sleeps; only its own thread uses it.
  uint32_t spin_budget_[2] = {kMaxSpins, kMaxSpins};
};

}  // namespace tandro::sim
