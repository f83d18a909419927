// A file system twin for files too large to keep: one made-up source file, read from a
// formula, and one checking sink that compares every byte written against the same formula
// and keeps only the counts. Every other path goes to the real file system.
//
// The bytes of the source are position-unique (each 8-byte word holds its own index, mixed),
// so a block written at a wrong place or with a wrong length shows up as a mismatch.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <cstdint>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix_file_system.h"
#include "sim/runner.h"
#include "support/random_bytes.h"

namespace tandro::sim {

// The byte at `offset` of a generated file.
inline uint8_t generated_byte(uint64_t offset) {
  const uint64_t word = (offset / 8 + 1) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint8_t>(word >> (8 * (offset % 8)));
}

// The same bytes, a word at a time.
inline void generate_bytes(uint64_t offset, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count;) {
    const uint64_t at = offset + i;
    const uint64_t word = (at / 8 + 1) * 0x9E3779B97F4A7C15ull;
    const size_t first = at % 8;
    const size_t n = std::min<size_t>(8 - first, count - i);
    for (size_t k = 0; k < n; ++k) out[i + k] = static_cast<uint8_t>(word >> (8 * (first + k)));
    i += n;
  }
}

class GeneratedFiles final : public FileSystem {
 public:
  // `source`: the absolute path of the made-up file of `size` bytes; `sink`: the absolute path
  // whose writes are checked. With `held` of 0 or more the sink exists from the start and
  // holds the first `held` bytes of the source (a partial copy to resume).
  GeneratedFiles(std::string source, int64_t size, std::string sink, int64_t held = -1)
      : source_(std::move(source)), size_(size), sink_(std::move(sink)) {
    if (held >= 0) {
      sink_created_ = true;
      sink_length = held;
    }
  }

  // What the sink was given.
  uint64_t mismatches = 0;   // bytes written that differ from the formula
  int64_t sink_length = -1;  // its length at its close (-1: never created)
  bool sink_synced = false;
  uint64_t sink_bytes_written = 0;

  Opened open(const std::string& path, FileAccess access) override {
    if (path == source_) {
      if (access != FileAccess::read) return Opened{nullptr, EACCES};
      return Opened{std::make_unique<Source>(size_), 0};
    }
    if (path == sink_) {
      if (sink_created_ && access == FileAccess::create_exclusive) return Opened{nullptr, EEXIST};
      if (!sink_created_ && (access == FileAccess::read || access == FileAccess::read_write)) return Opened{nullptr, ENOENT};
      if (!sink_created_ || access == FileAccess::create_truncate) sink_length = 0;
      sink_created_ = true;
      return Opened{std::make_unique<Sink>(*this), 0};
    }
    return real_.open(path, access);
  }
  int info(const std::string& path, FileInfo* out) override {
    if (path == source_) return describe(size_, out);
    if (path == sink_ && sink_created_) return describe(sink_length, out);
    if (path == sink_) return missing(out);
    return real_.info(path, out);
  }
  int link_info(const std::string& path, FileInfo* out) override {
    if (path == source_ || path == sink_) return info(path, out);
    return real_.link_info(path, out);
  }
  int unlink(const std::string& path) override {
    if (path == sink_) {
      sink_created_ = false;
      return 0;
    }
    return real_.unlink(path);
  }
  std::vector<std::string> match(const std::string& pattern) override {
    if (pattern == source_) return {source_};
    return real_.match(pattern);
  }
  int can_create_in(const std::string& path) override { return real_.can_create_in(path); }

 private:
  static int describe(int64_t size, FileInfo* out) {
    *out = FileInfo{};
    out->type = FileType::regular;
    out->size = size;
    out->modified_seconds = 1700000000;
    out->inode = 77;
    return 0;
  }
  static int missing(FileInfo* out) {
    *out = FileInfo{};
    return ENOENT;
  }

  class Source final : public File {
   public:
    explicit Source(int64_t size) : size_(size) {}
    IoResult read(uint8_t* data, size_t count) override {
      const int64_t left = size_ - at_;
      const size_t n = left <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
      generate_bytes(static_cast<uint64_t>(at_), data, n);
      at_ += static_cast<int64_t>(n);
      return IoResult{n, 0};
    }
    IoResult write(const uint8_t*, size_t) override { return IoResult{0, EBADF}; }
    int seek(int64_t offset) override {
      at_ = offset;
      return 0;
    }
    int set_length(int64_t) override { return EBADF; }
    int sync() override { return 0; }
    int info(FileInfo* out) override { return describe(size_, out); }
    int set_modified_time(int64_t) override { return 0; }
    int close() override { return 0; }

   private:
    int64_t size_;
    int64_t at_ = 0;
  };

  class Sink final : public File {
   public:
    explicit Sink(GeneratedFiles& owner) : o_(owner) {}
    // What the sink holds reads as the source: every byte written was checked against it.
    IoResult read(uint8_t* data, size_t count) override {
      const int64_t left = o_.sink_length - at_;
      const size_t n = left <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
      generate_bytes(static_cast<uint64_t>(at_), data, n);
      at_ += static_cast<int64_t>(n);
      return IoResult{n, 0};
    }
    IoResult write(const uint8_t* data, size_t count) override {
      // The tail of a short last block lies past the file's end and is cut off at its close.
      const int64_t left = o_.size_ - at_;
      const size_t checked = left <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
      std::array<uint8_t, 4096> want{};
      for (size_t done = 0; done < checked; done += want.size()) {
        const size_t n = std::min(want.size(), checked - done);
        generate_bytes(static_cast<uint64_t>(at_) + done, want.data(), n);
        for (size_t i = 0; i < n; ++i) o_.mismatches += data[done + i] != want[i];
      }
      at_ += static_cast<int64_t>(count);
      o_.sink_bytes_written += count;
      o_.sink_length = std::max(o_.sink_length, at_);
      return IoResult{count, 0};
    }
    int seek(int64_t offset) override {
      at_ = offset;
      return 0;
    }
    int set_length(int64_t length) override {
      o_.sink_length = length;
      return 0;
    }
    int sync() override {
      o_.sink_synced = true;
      return 0;
    }
    int info(FileInfo* out) override { return describe(o_.sink_length, out); }
    int set_modified_time(int64_t) override { return 0; }
    int close() override { return 0; }

   private:
    GeneratedFiles& o_;
    int64_t at_ = 0;
  };

  PosixFileSystem real_;
  std::string source_;
  int64_t size_;
  std::string sink_;
  bool sink_created_ = false;
};

// A made-up file of `size` bytes, big.bin, that A sends after its options (with a small real
// file, small.bin), and that B receives into a checking sink; both directories are fresh and
// go with this object.
class BigTransfer {
 public:
  // `held`: how much of the file B holds already (none: -1).
  BigTransfer(int64_t size, const std::vector<std::string>& a_options, const std::vector<std::string>& b_options,
              int32_t bps, int64_t held = -1) {
    std::string pa = (std::filesystem::temp_directory_path() / "tandro-big-a-XXXXXX").string();
    std::string pb = (std::filesystem::temp_directory_path() / "tandro-big-b-XXXXXX").string();
    scenario.a.dir = mkdtemp(pa.data());
    scenario.b.dir = mkdtemp(pb.data());
    a_files_ = std::make_unique<GeneratedFiles>(scenario.a.dir + "/big.bin", size, scenario.a.dir + "/unused");
    b_files_ = std::make_unique<GeneratedFiles>(scenario.b.dir + "/unused", size, scenario.b.dir + "/big.bin", held);
    scenario.line.bps = bps;
    scenario.line.trace = false;
    scenario.limit_ms = 0xFFFFFFF0u;
    scenario.a.files["small.bin"] = random_bytes(2000, 34);
    scenario.a.inner_files = a_files_.get();
    scenario.b.inner_files = b_files_.get();
    scenario.a.args = {"tandro", "-P1", "-NF", "-LF" + scenario.a.dir + "/DSZ.LOG"};
    scenario.a.args.insert(scenario.a.args.end(), a_options.begin(), a_options.end());
    scenario.a.args.push_back("big.bin");
    scenario.a.args.push_back("small.bin");
    scenario.b.args = {"tandro", "-P1", "-NF", "-LF" + scenario.b.dir + "/DSZ.LOG"};
    scenario.b.args.insert(scenario.b.args.end(), b_options.begin(), b_options.end());
  }
  ~BigTransfer() {
    std::filesystem::remove_all(scenario.a.dir);
    std::filesystem::remove_all(scenario.b.dir);
  }
  BigTransfer(const BigTransfer&) = delete;
  BigTransfer& operator=(const BigTransfer&) = delete;

  Result run() { return sim::run(scenario); }
  // What B's sink was given.
  const GeneratedFiles& sink() const { return *b_files_; }

  Scenario scenario;

 private:
  std::unique_ptr<GeneratedFiles> a_files_, b_files_;
};

}  // namespace tandro::sim
