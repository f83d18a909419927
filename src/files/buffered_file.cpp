#include "files/buffered_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"

namespace tandro {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kControlZ = 0x1A;

// Makes an open descriptor ours for record I/O: only a regular file is accepted, and the
// O_NONBLOCK used to open it is cleared again. Closes fd and returns false otherwise.
bool adopt_regular(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    close(fd);
    return false;
  }
  return true;
}

// Opens a regular file. A path that names something else is refused before it is opened
// (opening a device can have effects of its own, a serial port raises its modem lines), and
// again after, in case it was swapped in between.
int open_regular(const std::string& path, int flags) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || !adopt_regular(fd)) return -1;
  return fd;
}

// Reads up to count bytes; stops at the end of the file or at an error, keeping what came.
size_t read_fully(int fd, uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

// Writes count bytes, going on after short writes and EINTR; returns how many were stored.
// ENOSPC, EFBIG (with SIGXFSZ ignored) and every other error end it early.
size_t write_fully(int fd, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

// Linux releases the descriptor even when close reports EINTR, so it is never retried; only
// a real error (EIO, ENOSPC on a network file system) counts as a failure.
bool close_fd(int fd) { return close(fd) == 0 || errno == EINTR; }

}  // namespace

BufferedFile::~BufferedFile() {
  if (fd_ >= 0) close(fd_);
}

std::string resolve_path(Session& session, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string dir = session.platform.environment.current_directory();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + path;
}

void BufferedFile::open_buffered(const std::string& path, uint16_t budget, uint16_t record_size,
                                 OpenMode mode) {
  if (is_open()) close_buffered();
  s_.flow.begin_disk_io(1);
  // A received file is never reached through a symbolic link planted under its name.
  const int flags = mode == OpenMode::kReadWrite ? O_RDWR | O_NOFOLLOW : O_RDONLY;
  finish_open(open_regular(resolve_path(s_, path), flags), path, budget, record_size);
  s_.flow.end_disk_io(2);
}

void BufferedFile::open_fd(int fd, const std::string& path, uint16_t budget, uint16_t record_size) {
  if (is_open()) close_buffered();
  s_.flow.begin_disk_io(1);
  if (fd >= 0 && !adopt_regular(fd)) fd = -1;
  finish_open(fd, path, budget, record_size);
  s_.flow.end_disk_io(2);
}

void BufferedFile::finish_open(int fd, const std::string& path, uint16_t budget,
                               uint16_t record_size) {
  name_ = path;
  bool ok = fd >= 0;
  if (!size_buffer(budget, record_size)) {
    if (ok) close(fd);
    ok = false;
  }
  first_record_ = 0;
  cursor_ = 0;
  valid_ = 0;
  dirty_ = false;
  text_ended_ = false;
  fd_ = ok ? fd : -1;
  s_.file_status = ok ? 0 : 1;
  if (ok) fill_buffer();
}

bool BufferedFile::size_buffer(uint16_t budget, uint16_t record_size) {
  record_size_ = record_size;
  if (record_size == 0) {
    capacity_ = 0;
    buffer_bytes_ = 0;
    return false;
  }
  try {
    if (storage_.empty()) {
      uint16_t capacity = static_cast<uint16_t>(budget / record_size);
      const int64_t spare_memory = static_cast<int64_t>(s_.platform.environment.free_memory()) - 64;
      if (spare_memory < budget || capacity == 0) s_.options.file_buffering = 0;
      if (s_.options.file_buffering == 0) capacity = 1;
      allocated_bytes_ = static_cast<size_t>(capacity) * record_size;
      storage_.assign(allocated_bytes_ + 2 * kSpareBytes, 0);
    } else if (allocated_bytes_ < record_size) {
      // A buffer sized for smaller records cannot hold one of these: give it one record.
      allocated_bytes_ = record_size;
      storage_.assign(allocated_bytes_ + 2 * kSpareBytes, 0);
    }
  } catch (const std::bad_alloc&) {
    storage_.clear();
    allocated_bytes_ = 0;
    capacity_ = 0;
    buffer_bytes_ = 0;
    return false;
  }
  capacity_ = static_cast<uint16_t>(allocated_bytes_ / record_size);
  buffer_bytes_ = static_cast<uint16_t>(capacity_ * record_size);
  return true;
}

bool BufferedFile::position_at(uint16_t record) {
  const off_t offset = static_cast<off_t>(record) * record_size_;
  return lseek(fd_, offset, SEEK_SET) == offset;
}

int BufferedFile::fill_buffer() {
  if (cursor_ < valid_) return 0;
  if (dirty_) flush_buffer();
  // The file's own position is at the end of the buffered records, so reading on from it
  // continues the window (also past record 65535 of a long text file).
  first_record_ = static_cast<uint16_t>(first_record_ + valid_);
  cursor_ = 0;
  s_.flow.begin_disk_io(5);
  size_t count = read_fully(fd_, buffer(), buffer_bytes_);
  s_.flow.end_disk_io(6);
  if (record_size_ > 1 && count % record_size_ != 0) {
    const size_t pad = record_size_ - count % record_size_;
    std::memset(buffer() + count, 0, pad);
    count += pad;
  }
  valid_ = static_cast<uint16_t>(count / record_size_);
  return valid_ == 0 ? 1 : 0;
}

void BufferedFile::read_record(uint8_t* destination) {
  if (!is_open()) {
    s_.file_status = 1;
    return;
  }
  s_.file_status = static_cast<uint8_t>(fill_buffer());
  if (s_.file_status != 0) return;
  std::memcpy(destination, buffer() + static_cast<size_t>(cursor_) * record_size_, record_size_);
  ++cursor_;
}

void BufferedFile::write_record(const uint8_t* source) {
  if (!is_open()) {
    s_.file_status = 1;
    return;
  }
  if (dirty_ && cursor_ < capacity_) {
    s_.file_status = 0;
  } else {
    // Stores what is dirty, or drops the read-ahead, and starts a write buffer here.
    flush_buffer();
  }
  std::memcpy(buffer() + static_cast<size_t>(cursor_) * record_size_, source, record_size_);
  ++cursor_;
  if (valid_ < cursor_) valid_ = cursor_;
  dirty_ = true;
}

void BufferedFile::seek_record(uint16_t record) {
  if (!is_open()) return;
  const uint32_t first = first_record_;
  if (first <= record && record <= first + valid_) {
    cursor_ = static_cast<uint16_t>(record - first);
    return;
  }
  if (dirty_) flush_buffer();
  first_record_ = record;
  cursor_ = 0;
  valid_ = 0;
  position_at(record);
}

void BufferedFile::flush_buffer() {
  if (dirty_) {
    s_.flow.begin_disk_io(3);
    const size_t wanted = static_cast<size_t>(valid_) * record_size_;
    const size_t stored = position_at(first_record_) ? write_fully(fd_, buffer(), wanted) : 0;
    s_.flow.end_disk_io(4);
    s_.file_status = stored < wanted ? 1 : 0;
    dirty_ = false;
  } else {
    s_.file_status = 0;
  }
  first_record_ = static_cast<uint16_t>(first_record_ + cursor_);
  cursor_ = 0;
  valid_ = 0;
  if (is_open()) position_at(first_record_);
}

void BufferedFile::close_descriptor() {
  if (!close_fd(fd_)) s_.file_status = 1;
  fd_ = -1;
}

void BufferedFile::close_buffered() {
  if (!is_open()) return;
  s_.flow.begin_disk_io(7);
  flush_buffer();
  close_descriptor();
  s_.flow.end_disk_io(8);
}

void BufferedFile::close_stamped(int32_t size, uint16_t dos_time, uint16_t dos_date) {
  if (!is_open()) return;
  s_.flow.begin_disk_io(9);
  flush_buffer();
  bool failed = s_.file_status != 0;
  if (size > 0) {
    // Sets the length to exactly size bytes, removing the zero fill of the last record.
    int rc;
    do {
      rc = ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) failed = true;
  }
  int64_t seconds = 0;
  if (s_.options.keep_file_time != 0 && from_dos_time(dos_time, dos_date, &seconds)) {
    // Only the time of the last write is the file's time; the access time stays.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    futimens(fd_, times);
  }
  close_descriptor();
  if (failed) s_.file_status = 1;
  s_.flow.end_disk_io(10);
}

int BufferedFile::read_text_line(char* line, uint16_t max) {
  if (!is_open() || record_size_ != 1 || max == 0 || text_ended_) {
    s_.file_status = 1;
    return 1;
  }
  uint16_t stored = 0;
  while (stored < max) {
    // The buffered bytes are scanned in place; fill_buffer moves the window on at its end
    // and sets file_status as read_record would.
    s_.file_status = static_cast<uint8_t>(fill_buffer());
    if (s_.file_status != 0) {
      if (stored == 0) return 1;
      break;
    }
    const uint8_t c = buffer()[cursor_++];
    if (c == kCR) continue;
    if (c == kLF) break;
    if (c == kControlZ) {
      text_ended_ = true;
      if (stored == 0) return 1;
      break;
    }
    line[stored++] = static_cast<char>(c);
  }
  line[stored] = '\0';
  return 0;
}

int BufferedFile::read_text_line(std::string& line, uint16_t max) {
  std::string buffer(static_cast<size_t>(max) + 1, '\0');
  const int result = read_text_line(buffer.data(), max);
  line.assign(result == 0 ? buffer.c_str() : "");
  return result;
}

bool create_empty_file(Session& session, const std::string& path) {
  const std::string full = resolve_path(session, path);
  struct stat st {};
  bool ok = !(stat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  if (ok) {
    constexpr int kFlags =
        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
      fd = open(full.c_str(), kFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    ok = fd >= 0 && adopt_regular(fd);
    if (ok) ok = close_fd(fd);
  }
  session.file_status = ok ? 0 : 1;
  return ok;
}

}  // namespace tandro
