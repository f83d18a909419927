#include "platform/posix_environment.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform/line_device.h"

namespace tandro {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // a closed or full stream loses the text; there is nowhere else to say so
    }
  }
}


}  // namespace

std::optional<std::string> PosixEnvironment::variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixEnvironment::current_directory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

std::string PosixEnvironment::program_path() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = '\0';
  return buffer;
}

uint32_t PosixEnvironment::free_memory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return kMaxFreeMemory;
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(info.freeram) * static_cast<unsigned long long>(info.mem_unit);
  return free_bytes < kMaxFreeMemory ? static_cast<uint32_t>(free_bytes) : kMaxFreeMemory;
}

void PosixEnvironment::ignore_interrupts() {
  // SIGINT stays with its handler (signals.h): on Linux Control-C is how a person stops a
  // program, and it aborts the run as the operator's Control-X does.
  std::signal(SIGQUIT, SIG_IGN);
}

bool PosixEnvironment::is_line(int fd) const {
  if (link_.generation() != 0) return link_.is_link(fd);
  if (expected_.empty()) return false;
  // Read as the port will read it, so that every form counts, with or without +telnet.
  DeviceForm form;
  std::string reason;
  if (!parse_device(expected_, &form, &reason)) return false;
  const FdIdentity id = FdIdentity::of(fd);
  switch (form.kind) {
    case LineKind::kStdio:
      return fd == 0 || fd == 1 || id.same_as(FdIdentity::of(0)) || id.same_as(FdIdentity::of(1));
    case LineKind::kInherited:
      return fd == form.fd || id.same_as(FdIdentity::of(form.fd));
    case LineKind::kTtyPath: {
      struct stat st {};
      return id.tty && stat(form.path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == id.tty_device;
    }
    case LineKind::kTcpConnect:
    case LineKind::kTcpListen:
      return false;  // a socket we are yet to make is none of our streams
  }
  return false;
}

void PosixEnvironment::write_output(std::string_view text) {
  if (is_line(1)) {
    write_error(text);
  } else {
    write_all(1, text);
  }
}

void PosixEnvironment::write_error(std::string_view text) {
  if (!is_line(2)) {
    write_all(2, text);
    return;
  }
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  if (!is_line(tty)) write_all(tty, text);
  ::close(tty);
}

bool PosixEnvironment::output_is_interactive() { return isatty(1) != 0 && !is_line(1); }

}  // namespace tandro
