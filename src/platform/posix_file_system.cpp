#include "platform/posix_file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

FileInfo info_of(const struct stat& st) {
  FileInfo i;
  i.type = S_ISREG(st.st_mode) ? FileType::regular : S_ISDIR(st.st_mode) ? FileType::directory : FileType::other;
  i.size = static_cast<int64_t>(st.st_size);
  i.modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  i.device = static_cast<uint64_t>(st.st_dev);
  i.inode = static_cast<uint64_t>(st.st_ino);
  return i;
}

int error_of(int rc) { return rc == 0 ? 0 : errno; }

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  IoResult read(uint8_t* data, size_t count) override {
    for (;;) {
      const ssize_t n = ::read(fd_, data, count);
      if (n >= 0) return {static_cast<size_t>(n), 0};
      if (errno != EINTR) return {0, errno};
    }
  }

  IoResult write(const uint8_t* data, size_t count) override {
    for (;;) {
      const ssize_t n = ::write(fd_, data, count);
      if (n > 0 || (n == 0 && count == 0)) return {static_cast<size_t>(n), 0};
      // A write that stores nothing and reports nothing is taken for a full disk.
      if (n == 0) return {0, ENOSPC};
      if (errno != EINTR) return {0, errno};
    }
  }

  int seek(int64_t offset) override {
    const off_t at = static_cast<off_t>(offset);
    if (lseek(fd_, at, SEEK_SET) == at) return 0;
    return errno != 0 ? errno : EIO;
  }

  int set_length(int64_t length) override {
    int rc;
    do {
      rc = ftruncate(fd_, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return error_of(rc);
  }

  int sync() override {
    int rc;
    do {
      rc = fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    return error_of(rc);
  }

  int info(FileInfo* out) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return errno;
    *out = info_of(st);
    return 0;
  }

  int set_modified_time(int64_t seconds) override {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return error_of(futimens(fd_, times));
  }

  // Linux releases the descriptor even when close reports EINTR, so it is never retried; only
  // a real error counts as a failure.
  int close() override {
    if (fd_ < 0) return EBADF;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

int open_flags(FileAccess access) {
  switch (access) {
    case FileAccess::read: return O_RDONLY;
    case FileAccess::read_write: return O_RDWR | O_NOFOLLOW;
    case FileAccess::create_exclusive: return O_RDWR | O_NOFOLLOW | O_CREAT | O_EXCL;
    case FileAccess::create_truncate: return O_WRONLY | O_NOFOLLOW | O_CREAT | O_TRUNC;
    case FileAccess::open_or_create: return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

}  // namespace

Opened PosixFileSystem::open(const std::string& path, FileAccess access) {
  // A name that is something else is refused before it is opened: opening a device can have
  // effects of its own (a serial port raises its modem lines). A new name cannot be one.
  if (access != FileAccess::create_exclusive) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {nullptr, kNotRegularFile};
  }
  int fd;
  do {
    fd = ::open(path.c_str(), open_flags(access) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errno};
  auto file = std::make_unique<PosixFile>(fd);
  // Checked again on what was opened, in case the name was swapped in between.
  struct stat st {};
  if (fstat(fd, &st) != 0) return {nullptr, errno};
  if (!S_ISREG(st.st_mode)) return {nullptr, kNotRegularFile};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {nullptr, errno};
  return {std::move(file), 0};
}

int PosixFileSystem::info(const std::string& path, FileInfo* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *out = FileInfo{};
    return errno;
  }
  *out = info_of(st);
  return 0;
}

int PosixFileSystem::link_info(const std::string& path, FileInfo* out) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *out = FileInfo{};
    return errno;
  }
  *out = info_of(st);
  if (S_ISLNK(st.st_mode)) out->type = FileType::other;
  return 0;
}

int PosixFileSystem::unlink(const std::string& path) { return error_of(::unlink(path.c_str())); }

std::vector<std::string> PosixFileSystem::match(const std::string& pattern) {
  glob_t found{};
  std::vector<std::string> paths;
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return paths;
}

int PosixFileSystem::can_create_in(const std::string& path) {
  // Search and write permission on the directory, as the process holds them (a read-only
  // mount answers EROFS).
  return access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace tandro
