#include "files/buffered_file.h"

#include "session.h"

namespace tandro {

BufferedFile::~BufferedFile() = default;

std::string resolve_path(Session& session, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return session.platform.environment.current_directory() + "/" + path;
}

}  // namespace tandro
