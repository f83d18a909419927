#include "platform/posix_environment.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <sys/sysinfo.h>

namespace tandro {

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
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
}

}  // namespace tandro
