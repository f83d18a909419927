#include "files/status.h"

#include <cstring>

#include "platform/file_system.h"

namespace tandro {

std::string Status::reason() const {
  if (!failed_) return "";
  switch (error_) {
    case kNotRegularFile: return "not a regular file";
    case kEndOfData: return "no more data";
    case kShortWrite: return "stored only in part";
    case 0: return "failed";
  }
  char buffer[128];
  // The GNU strerror_r, thread-safe: two ends may fail at once in the simulator.
  return strerror_r(error_, buffer, sizeof buffer);
}

}  // namespace tandro
