// nullmodem: a real-time null-modem cable between two pseudo-terminals, for running two
// serial programs against each other on one machine. See line_options.cpp for the options
// and relay.h for how the bytes move.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "line_options.h"
#include "pty_end.h"
#include "relay.h"

namespace tandro::nullmodem {
namespace {

// Writes the names into `path` through a temporary file and a rename, so that a reader
// waiting for the file never sees half of it.
bool write_names_file(const std::string& path, const std::string& text, std::string* error) {
  // The temporary lies beside the target and so on the same file system, which rename needs to
  // swap the file in as one step.
  const std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  // The result is kept rather than acted on, so the file gets closed either way. Buffered text may
  // reach the disk only in fclose, which is why that result counts as well.
  const bool written = std::fputs(text.c_str(), f) >= 0;
  if (std::fclose(f) != 0 || !written) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The termination signals arrive through a descriptor that the relay polls.
int open_signal_fd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Unless they are blocked, these signals would still take their default action and end the
  // process, and the descriptor would never report them.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

const char* describe(RelayEnd end) {
  switch (end) {
    case RelayEnd::kBothClosed: return "both ends closed";
    case RelayEnd::kHungUp: return "hung up";
    case RelayEnd::kTimeLimit: return "time limit";
    case RelayEnd::kSignal: return "signal";
    case RelayEnd::kError: return "error";
  }
  return "?";
}

// The counts need not add up to the bytes taken: some may still be queued when the run ends, and a
// changed byte is counted again as delivered or discarded.
void print_stats(const char* name, const Wire& wire) {
  const WireStats& s = wire.stats();
  std::fprintf(stderr,
               "nullmodem: %s %llu bytes in, %llu delivered, %llu changed, %llu dropped, "
               "%llu discarded\n",
               name, static_cast<unsigned long long>(s.bytes_taken),
               static_cast<unsigned long long>(s.bytes_delivered),
               static_cast<unsigned long long>(s.bytes_changed),
               static_cast<unsigned long long>(s.bytes_dropped),
               static_cast<unsigned long long>(s.bytes_discarded));
}

int run(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "nullmodem";
  LineOptions options;
  std::string error;
  // The word list starts after the program name; with argc 0 both iterators are equal and the list
  // is empty.
  switch (parse_line_options(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                             &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(line_usage(program).c_str(), stdout);
      return 0;
    case ParseOutcome::kError:
      std::fprintf(stderr, "nullmodem: %s\nTry '%s --help'.\n", error.c_str(), program.c_str());
      // Status 2 marks a bad command line, while failures after parsing return 1.
      return 2;
    case ParseOutcome::kRun:
      break;
  }

  std::signal(SIGPIPE, SIG_IGN);
  // Opened before the ptys exist and their names are published, so a signal that arrives during
  // setup stays pending until the relay polls for it.
  const int signal_fd = open_signal_fd();
  if (signal_fd < 0) {
    std::fprintf(stderr, "nullmodem: signalfd: %s\n", std::strerror(errno));
    return 1;
  }
  PtyEnd a;
  PtyEnd b;
  // If the second end fails, the destructor of the first closes its master.
  if (!a.create(options.bps, &error) || !b.create(options.bps, &error)) {
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    return 1;
  }
  const std::string names = "A " + a.slave_name() + "\nB " + b.slave_name() + "\n";
  // Both slaves exist by now, so a program that was waiting for this file can open either name at
  // once.
  if (!options.names_path.empty() && !write_names_file(options.names_path, names, &error)) {
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    return 1;
  }
  std::fputs(names.c_str(), stdout);
  // Into a pipe or a file stdout is fully buffered, and without the flush a script reading the
  // names would wait until the run ends.
  std::fflush(stdout);

  // The relay keeps references to both ends, so they are declared before it and outlive it.
  Relay relay(options, a, b);
  const RelayEnd end = relay.run(signal_fd);
  std::fprintf(stderr, "nullmodem: ended: %s\n", describe(end));
  print_stats("A->B", relay.a_to_b());
  print_stats("B->A", relay.b_to_a());
  close(signal_fd);
  return end == RelayEnd::kError ? 1 : 0;
}

}  // namespace
}  // namespace tandro::nullmodem

int main(int argc, char** argv) { return tandro::nullmodem::run(argc, argv); }
