// What the program needs of the file system: regular files opened carefully, read and written
// in plain calls, and the few questions about names that the send list, the duplicate check
// and the configuration search ask.
//
// Only regular files are ever opened. Every open but the exclusive create first asks whether
// the name is something else (a directory, FIFO, socket or device is refused before it is
// opened, since opening a device can have effects of its own); the open itself is made with
// O_NONBLOCK, so that a FIFO swapped in meanwhile cannot hang it, and anything the opened
// descriptor's fstat does not call a regular file is refused after all. O_NONBLOCK is then
// cleared again. Opens for writing never follow a symbolic link in the last component.
//
// Errors are the system's errno values (0 is success), with kNotRegularFile for a name that
// is there but is no regular file. A File's
// read and write are single calls that may move fewer bytes than asked (the caller goes on);
// interrupted calls are retried inside. Paths are used as given: the caller makes them
// absolute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tandro {

// A name that exists but is a directory, FIFO, socket, device or anything else not a
// regular file. Negative, so that no errno value can be taken for it.
inline constexpr int kNotRegularFile = -1;

enum class FileType : uint8_t { missing, regular, directory, other };

struct FileInfo {
  FileType type = FileType::missing;
  int64_t size = 0;
  int64_t modified_seconds = 0;  // seconds since 1970 of the last write
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The outcome of one read or write: the bytes moved, or the error that stopped the call.
struct IoResult {
  size_t bytes = 0;
  int error = 0;
};

class File {
 public:
  // Closes the file when close() was not called, without reporting.
  virtual ~File() = default;
  // Reads up to count bytes at the current position; 0 bytes and no error at the end.
  virtual IoResult read(uint8_t* data, size_t count) = 0;
  // Writes up to count bytes at the current position; a full disk shows as ENOSPC (or as a
  // write of fewer bytes, followed by ENOSPC on the next).
  virtual IoResult write(const uint8_t* data, size_t count) = 0;
  // Moves the position to offset bytes from the start.
  virtual int seek(int64_t offset) = 0;
  // Cuts or extends the file to exactly length bytes.
  virtual int set_length(int64_t length) = 0;
  // Stores the file's data on the disk before it returns (fdatasync).
  virtual int sync() = 0;
  virtual int info(FileInfo* out) = 0;
  // Sets the time of the last write; the access time stays.
  virtual int set_modified_time(int64_t seconds) = 0;
  // Closes; an error the system reports on close (EIO, ENOSPC on a network file system) is
  // returned, but the file is closed all the same. Later calls fail with EBADF.
  virtual int close() = 0;
};

enum class FileAccess : uint8_t {
  read,              // an existing regular file, read only
  read_write,        // an existing regular file, never through a link
  create_exclusive,  // a new file (EEXIST when the name is taken), never through a link
  create_truncate,   // created, or an existing regular file cut to 0 bytes; never through a link
  open_or_create,    // read and write, created when missing (a log shared with other programs)
};

struct Opened {
  std::unique_ptr<File> file;  // null when the open failed
  int error = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Opened open(const std::string& path, FileAccess access) = 0;
  // What the name is, following symbolic links; type missing (and the error) when unknown.
  virtual int info(const std::string& path, FileInfo* out) = 0;
  // The same for the name itself: a symbolic link is of type other.
  virtual int link_info(const std::string& path, FileInfo* out) = 0;
  virtual int unlink(const std::string& path) = 0;
  // Every existing path that the glob(3) pattern matches, in no particular order: "*", "?"
  // and "[...]" in any component, "\" quoting the next character, and a name starting with
  // "." matched only by a pattern that starts with "." too. Empty when nothing matches.
  virtual std::vector<std::string> match(const std::string& pattern) = 0;
  // 0 when new files may be created in the directory `path`, else the errno that says why
  // not (EACCES, EROFS). A file system that cannot tell says 0.
  virtual int can_create_in(const std::string& /*path*/) { return 0; }

  // Whether anything (a dangling symbolic link too) has the name.
  bool exists(const std::string& path) {
    FileInfo i;
    return link_info(path, &i) == 0;
  }
  bool is_directory(const std::string& path) {
    FileInfo i;
    return info(path, &i) == 0 && i.type == FileType::directory;
  }
  bool is_regular(const std::string& path) {
    FileInfo i;
    return info(path, &i) == 0 && i.type == FileType::regular;
  }
};

}  // namespace tandro
