// The machine's own file system as the program's FileSystem (see file_system.h for the
// rules every open keeps).
#pragma once

#include "platform/file_system.h"

namespace tandro {

class PosixFileSystem final : public FileSystem {
 public:
  Opened open(const std::string& path, FileAccess access) override;
  int info(const std::string& path, FileInfo* out) override;
  int link_info(const std::string& path, FileInfo* out) override;
  int unlink(const std::string& path) override;
  std::vector<std::string> match(const std::string& pattern) override;
  int can_create_in(const std::string& path) override;
};

}  // namespace tandro
