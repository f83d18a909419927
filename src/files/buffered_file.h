// A file read and written in fixed-size records through a memory window.
//
// The transfer files use one data block as a record, the text lists one byte. A window of
// consecutive records is kept in memory, so the disk is touched in large pieces; a buffer is
// either clean (records read ahead) or dirty (records written and not yet stored). Every
// disk access is bracketed by begin_disk_io / end_disk_io. The result of the last operation
// that reports one is the session's shared `file_status` (1: the open failed, a write stored
// less than asked, or no record was left to read).
//
// Only regular files are opened: the open uses O_NONBLOCK so a FIFO cannot hang it, and
// anything that fstat does not call a regular file is refused. Relative paths are taken
// from the session's current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandro {

class Session;

enum class OpenMode : uint8_t { kReadOnly, kReadWrite };

class BufferedFile {
 public:
  explicit BufferedFile(Session& session) : s_(session) {}
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  void open_buffered(const std::string& path, uint16_t budget, uint16_t record_size, OpenMode mode);
  // Opens an already open descriptor (a received file created with O_EXCL, say); takes
  // ownership of fd. Same sizing and first fill as open_buffered.
  void open_fd(int fd, const std::string& path, uint16_t budget, uint16_t record_size);
  void read_record(uint8_t* destination);
  void write_record(const uint8_t* source);
  void seek_record(uint16_t record);
  void flush_buffer();
  void close_buffered();
  // Flushes, cuts to size when size is not 0, stamps with the DOS packed time and date when
  // file times are kept (an invalid date leaves the file unstamped), closes.
  void close_stamped(int32_t size, uint16_t dos_time, uint16_t dos_date);
  // 0 when a line was stored in buffer (max + 1 bytes), 1 at the end of the text.
  int read_text_line(char* buffer, uint16_t max);

  bool is_open() const { return handle_ > 0; }
  int fd() const { return handle_; }
  const std::string& name() const { return name_; }
  uint16_t capacity() const { return capacity_; }
  uint16_t record_size() const { return record_size_; }

 private:
  int fill_buffer();

  Session& s_;
  std::string name_;
  int handle_ = 0;
  uint16_t capacity_ = 0;
  uint16_t record_size_ = 0;
  uint16_t buffer_bytes_ = 0;
  std::vector<uint8_t> storage_;  // 32 spare bytes before and after the buffer
  uint16_t first_record_ = 0;
  uint16_t cursor_ = 0;
  uint16_t valid_ = 0;
  bool dirty_ = false;
};

// Creates the file empty (truncating an existing one) and closes it again.
bool create_empty_file(Session& session, const std::string& path);

// The path taken relative to the session's current directory (absolute paths unchanged).
std::string resolve_path(Session& session, const std::string& path);

// DOS packed time and date of a local time, years clamped to 1980..2107, and back; the
// reverse gives false for a date or time that is not valid.
void to_dos_time(int64_t unix_seconds, uint16_t* dos_time, uint16_t* dos_date);
bool from_dos_time(uint16_t dos_time, uint16_t dos_date, int64_t* unix_seconds);

}  // namespace tandro
