// The process signals the program cares about, and the terminal rescue on a crash.
//
// Signals only ever bump a counter and write one byte into a self-pipe, so nothing of the
// program runs inside a handler. The waiting clock polls the pipe's read end, so a signal
// ends an idle wait at once; the serial driver and the keyboard compare the counters with
// the values they saw when they started, so each of them notices a signal exactly once:
//
// - SIGHUP is carrier loss: the serial driver latches it.
// - SIGTERM and SIGINT (Control-C) are the operator's abort: the keyboard then delivers four
//   Control-X keys, so the program's ordinary abort path runs (the remote is told, the log
//   written, the terminal restored). When three of them are waiting that nobody has taken
//   up (`acknowledge_terminate`), the third ends the process the default way, after the
//   rescue below, so a program stuck somewhere can still be stopped. Before the line is
//   open, a wait for a connection ends on them.
// - SIGPIPE and SIGXFSZ are ignored: the failed write reports the error where it happens.
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGQUIT run the rescue and then end the
//   process the default way. (Once the port is open, SIGQUIT is ignored instead.)
//
// The rescue puts back every descriptor registered with `register_restore`: its terminal
// settings, its file status flags, and an optional short text written first (a full-screen
// console leaves its alternate screen with it). Only async-signal-safe calls are used.
//
// This module holds the only mutable process-wide state of the program: the counters, the
// pipe and the rescue table. A signal belongs to the whole process, so they cannot live in a
// Session; all of them are written by handlers or registered once per open device.
#pragma once

#include <cstdint>
#include <string_view>

#include <termios.h>

namespace tandro::signals {

// Installs the handlers and creates the self-pipe. Safe to call more than once.
void install();

// The read end of the self-pipe, readable after any handled signal; -1 before `install`.
int wakeup_fd();
// Empties the self-pipe after a wait.
void drain_wakeup();

// How many SIGHUP, and SIGTERM or SIGINT, signals arrived since the process started.
uint32_t hangup_count();
uint32_t terminate_count();
// The SIGTERMs up to `count` have been taken up by the program.
void acknowledge_terminate(uint32_t count);

// What the rescue restores of one descriptor. A null `settings` leaves the terminal
// settings alone, `status_flags` < 0 the file status flags; `text` (at most 63 bytes) is
// written to the descriptor first.
struct RestoreEntry {
  int fd = -1;
  const termios* settings = nullptr;
  int status_flags = -1;
  std::string_view text;
};

// Registers a descriptor for the rescue; returns a handle for `unregister_restore`, or -1
// when the table (16 entries) is full.
int register_restore(const RestoreEntry& entry);
void unregister_restore(int handle);

// The terminal settings registered first, and still registered, for the device that `fd`
// refers to; false when there are none. A second user of the operator's terminal (the
// keyboard opening it after the full-screen console has set it up) restores these rather
// than what it finds, which the first user has already changed.
bool first_registered_settings(int fd, termios* settings);

// Runs the rescue now (also used by the handlers): every registered descriptor is put back.
void run_rescue();

}  // namespace tandro::signals
