/*
 * Lays faults over files opened through another file system. `open` passes the request on, logs
 * the outcome and wraps the file it gets; the wrapper then decides on each read, write or sync
 * whether a fault strikes before the inner file sees the call. The wrappers share one state, so
 * the generator, the byte count and the full-disk flag span all files of the end, and the order of
 * calls across files decides which call meets which draw.
 */
#include "sim/sim_file_system.h"

#include <algorithm>
#include <cerrno>

namespace tandro::sim {

struct SimFileSystem::State {
  State(DiskFaults f, uint64_t seed, std::function<uint32_t()> clock)
      : faults(std::move(f)), prng(seed), now_ms(std::move(clock)) {}
  DiskFaults faults;
  Prng prng;
  uint64_t written = 0;
  bool full = false;
  std::vector<DiskFaultRecord> records;
  std::function<uint32_t()> now_ms;
  std::vector<FileEvent> events;

  void note(const std::string& path, FileAccess access, bool close, int error) {
    // Without a clock the events are stamped 0.
    events.push_back({now_ms ? now_ms() : 0, path, access, close, error});
  }

  // `written` does not yet include the bytes of the write that is being faulted.
  void record(DiskFaultKind kind, const std::string& path) { records.push_back({kind, path, written}); }
};

namespace {

class SimFile final : public File {
 public:
  SimFile(std::unique_ptr<File> inner, std::string path, FileAccess access, bool faulted,
          std::shared_ptr<SimFileSystem::State> state)
      : inner_(std::move(inner)), path_(std::move(path)), access_(access), faulted_(faulted), state_(std::move(state)) {}

  IoResult read(uint8_t* data, size_t count) override {
    if (!faulted_) return inner_->read(data, count);
    if (state_->prng.chance(state_->faults.read_error)) {
      state_->record(DiskFaultKind::read_error, path_);
      return {0, EIO};
    }
    return inner_->read(data, count);
  }

  IoResult write(const uint8_t* data, size_t count) override {
    SimFileSystem::State& s = *state_;
    // An empty write goes straight through, even on a full disk, and uses no draw.
    if (!faulted_ || count == 0) return inner_->write(data, count);
    // Later failures are not recorded again, so a full disk appears once in the records.
    if (s.full) return {0, ENOSPC};
    size_t allowed = count;
    if (s.faults.full_at_bytes) {
      // With a limit of 100 and 95 written, a write of 8 stores 5; the next finds no room and
      // fails. Comparing first keeps the unsigned subtraction from wrapping.
      const uint64_t room = *s.faults.full_at_bytes > s.written ? *s.faults.full_at_bytes - s.written : 0;
      if (room == 0) {
        s.full = true;
        s.record(DiskFaultKind::disk_full, path_);
        return {0, ENOSPC};
      }
      allowed = static_cast<size_t>(std::min<uint64_t>(allowed, room));
    }
    // One byte cannot be shortened without storing nothing, so it is left alone. The draw works on
    // what the disk limit allowed: from 10 bytes, 1 to 9 remain.
    if (allowed > 1 && s.prng.chance(s.faults.short_write)) {
      allowed = static_cast<size_t>(1 + s.prng.below(allowed - 1));
      s.record(DiskFaultKind::short_write, path_);
    }
    const IoResult r = inner_->write(data, allowed);
    // Counts what the inner file really stored, which may be less than was allowed.
    s.written += r.bytes;
    return r;
  }

  int seek(int64_t offset) override { return inner_->seek(offset); }
  int set_length(int64_t length) override { return inner_->set_length(length); }

  int sync() override {
    if (!faulted_) return inner_->sync();
    if (state_->prng.chance(state_->faults.sync_failure)) {
      state_->record(DiskFaultKind::sync_failure, path_);
      return EIO;
    }
    return inner_->sync();
  }

  int info(FileInfo* out) override { return inner_->info(out); }
  int set_modified_time(int64_t seconds) override { return inner_->set_modified_time(seconds); }
  int close() override {
    // The inner close comes first so that its result goes into the event.
    const int error = inner_->close();
    state_->note(path_, access_, true, error);
    return error;
  }

 private:
  std::unique_ptr<File> inner_;
  std::string path_;
  FileAccess access_;
  bool faulted_;  // the disk's faults apply to it
  std::shared_ptr<SimFileSystem::State> state_;
};

}  // namespace

const char* disk_fault_name(DiskFaultKind kind) {
  switch (kind) {
    case DiskFaultKind::disk_full: return "disk full";
    case DiskFaultKind::short_write: return "short write";
    case DiskFaultKind::read_error: return "EIO on read";
    case DiskFaultKind::sync_failure: return "sync failure";
  }
  return "?";
}

SimFileSystem::SimFileSystem(FileSystem& inner, DiskFaults faults, uint64_t seed, std::function<uint32_t()> now_ms)
    : inner_(inner), state_(std::make_shared<State>(std::move(faults), seed, std::move(now_ms))) {}

SimFileSystem::~SimFileSystem() = default;

Opened SimFileSystem::open(const std::string& path, FileAccess access) {
  Opened o = inner_.open(path, access);
  // Logged before the null check, so failed opens show up too.
  state_->note(path, access, false, o.error);
  if (o.file == nullptr) return o;
  const auto& spared = state_->faults.spared;
  // Spared paths are compared as plain strings, so they must be spelled as the caller of `open`
  // spells them. The choice holds for as long as the file is open.
  const bool faulted = state_->faults.any() && std::find(spared.begin(), spared.end(), path) == spared.end();
  // Spared files are wrapped as well, since the wrapper is what logs the close.
  o.file = std::make_unique<SimFile>(std::move(o.file), path, access, faulted, state_);
  return o;
}

const std::vector<DiskFaultRecord>& SimFileSystem::faults() const { return state_->records; }

const std::vector<FileEvent>& SimFileSystem::events() const { return state_->events; }

uint64_t SimFileSystem::bytes_written() const { return state_->written; }

}  // namespace tandro::sim
