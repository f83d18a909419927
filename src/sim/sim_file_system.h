// The FileSystem of one simulated end: the real one underneath (over the end's directory),
// with disk faults drawn from the run's generator.
//
// Every call goes to the inner file system; the faults are laid over the files it opens:
// - a full disk: once `full_at_bytes` bytes have been written in all, a write stores what
//   still fits and the next one fails with ENOSPC (so does every later write);
// - a short write: the write stores only part of what it was given (1 byte up to all but
//   one) and says so, as a write(2) may; a caller that goes on loses nothing;
// - EIO on a read, and EIO from a sync.
// Paths in `spared` (the end's own log, say) are never faulted and their writes are not
// counted. Each fault that strikes is recorded, in order, and so is every open (its path,
// how, whether it worked) and every close, at the virtual time of `now_ms`. A generator of its own, seeded
// from the run's seed, draws the faults, so the line's draws are the same with and without
// them; with no faults set nothing is drawn and every call is the inner one's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sim/prng.h"

namespace tandro::sim {

struct DiskFaults {
  std::optional<uint64_t> full_at_bytes;
  Ratio short_write;   // per write call
  Ratio read_error;    // per read call
  Ratio sync_failure;  // per sync call
  std::vector<std::string> spared;  // absolute paths

  bool any() const {
    return full_at_bytes.has_value() || !short_write.never() || !read_error.never() || !sync_failure.never();
  }
};

struct FileEvent {
  uint32_t ms = 0;
  std::string path;
  FileAccess access = FileAccess::read;
  bool close = false;  // false: an open
  int error = 0;       // of the open or the close
};

enum class DiskFaultKind : uint8_t { disk_full, short_write, read_error, sync_failure };
const char* disk_fault_name(DiskFaultKind kind);

struct DiskFaultRecord {
  DiskFaultKind kind = DiskFaultKind::disk_full;
  std::string path;
  uint64_t written = 0;  // bytes written through the end before the fault
};

class SimFileSystem final : public FileSystem {
 public:
  SimFileSystem(FileSystem& inner, DiskFaults faults, uint64_t seed, std::function<uint32_t()> now_ms = {});
  ~SimFileSystem() override;

  Opened open(const std::string& path, FileAccess access) override;
  int info(const std::string& path, FileInfo* out) override { return inner_.info(path, out); }
  int link_info(const std::string& path, FileInfo* out) override { return inner_.link_info(path, out); }
  int unlink(const std::string& path) override { return inner_.unlink(path); }
  std::vector<std::string> match(const std::string& pattern) override { return inner_.match(pattern); }

  const std::vector<DiskFaultRecord>& faults() const;
  const std::vector<FileEvent>& events() const;
  uint64_t bytes_written() const;

  struct State;

 private:
  FileSystem& inner_;
  std::shared_ptr<State> state_;  // shared with the files it opened, which may outlive it
};

}  // namespace tandro::sim
