#include "files/buffered_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/environment.h"
#include "run/options.h"

namespace tandro {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kControlZ = 0x1A;

// Reads up to count bytes; stops at the end of the file or at an error, keeping what came
// (and the error).
IoResult read_fully(File& file, uint8_t* data, size_t count) {
  IoResult done;
  while (done.bytes < count) {
    const IoResult r = file.read(data + done.bytes, count - done.bytes);
    if (r.error != 0 || r.bytes == 0) {
      done.error = r.error;
      break;
    }
    done.bytes += r.bytes;
  }
  return done;
}

// Writes count bytes, going on after short writes; returns how many were stored. ENOSPC,
// EFBIG (with SIGXFSZ ignored) and every other error end it early.
IoResult write_fully(File& file, const uint8_t* data, size_t count) {
  IoResult done;
  while (done.bytes < count) {
    const IoResult r = file.write(data + done.bytes, count - done.bytes);
    if (r.error != 0 || r.bytes == 0) {
      done.error = r.error != 0 ? r.error : Status::kShortWrite;
      break;
    }
    done.bytes += r.bytes;
  }
  return done;
}

}  // namespace

BufferedFile::~BufferedFile() = default;

std::string resolve_path(Environment& environment, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string dir = environment.current_directory();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + path;
}

Status BufferedFile::open_buffered(const std::string& path, uint16_t budget, uint16_t record_size,
                                   OpenMode mode) {
  if (is_open()) close_buffered();
  s_.flow.begin_disk_io(1);
  // A received file is never reached through a symbolic link planted under its name.
  const FileAccess access = mode == OpenMode::kReadWrite ? FileAccess::read_write : FileAccess::read;
  Opened opened = s_.files.open(resolve_path(s_.environment, path), access);
  const Status status = finish_open(std::move(opened.file), opened.error, path, budget, record_size);
  s_.flow.end_disk_io(2);
  return status;
}

Status BufferedFile::adopt(Opened opened, const std::string& path, uint16_t budget, uint16_t record_size) {
  if (is_open()) close_buffered();
  s_.flow.begin_disk_io(1);
  const Status status = finish_open(std::move(opened.file), opened.error, path, budget, record_size);
  s_.flow.end_disk_io(2);
  return status;
}

Status BufferedFile::finish_open(std::unique_ptr<File> file, int open_error, const std::string& path,
                                 uint16_t budget, uint16_t record_size) {
  name_ = path;
  Status status = file != nullptr ? Status() : Status::failure(path, open_error);
  if (!size_buffer(budget, record_size)) {
    if (file != nullptr) file->close();
    if (status.ok()) status = Status::failure(path, record_size == 0 ? EINVAL : ENOMEM);
  }
  first_record_ = 0;
  cursor_ = 0;
  valid_ = 0;
  dirty_ = false;
  text_ended_ = false;
  first_unstored_ = kAllStored;
  file_ = status.ok() ? std::move(file) : nullptr;
  // The first buffer-full is read ahead; what it finds is for the first read to report.
  if (status.ok()) fill_buffer();
  return status;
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
      const int64_t spare_memory = static_cast<int64_t>(s_.environment.free_memory()) - 64;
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

int BufferedFile::position_at(uint32_t record) {
  if (file_ == nullptr) return EBADF;
  return file_->seek(static_cast<int64_t>(record) * record_size_);
}

Status BufferedFile::fill_buffer() {
  if (cursor_ < valid_) return Status();
  // What the flush of a write buffer found is not the read's to report.
  if (dirty_) (void)flush_buffer();
  // The file's own position is at the end of the buffered records, so reading on from it
  // continues the window (also past record 65535 of a long text file).
  first_record_ += valid_;
  cursor_ = 0;
  s_.flow.begin_disk_io(5);
  const IoResult read = read_fully(*file_, buffer(), buffer_bytes_);
  size_t count = read.bytes;
  s_.flow.end_disk_io(6);
  if (record_size_ > 1 && count % record_size_ != 0) {
    const size_t pad = record_size_ - count % record_size_;
    std::memset(buffer() + count, 0, pad);
    count += pad;
  }
  valid_ = static_cast<uint16_t>(count / record_size_);
  if (valid_ != 0) return Status();
  return Status::failure(name_, read.error != 0 ? read.error : Status::kEndOfData);
}

Status BufferedFile::read_record(uint8_t* destination) {
  if (!is_open()) return Status::failure(name_, EBADF);
  const Status status = fill_buffer();
  if (status.failed()) return status;
  std::memcpy(destination, buffer() + static_cast<size_t>(cursor_) * record_size_, record_size_);
  ++cursor_;
  return status;
}

Status BufferedFile::write_record(const uint8_t* source) {
  if (!is_open()) return Status::failure(name_, EBADF);
  Status status;
  // Stores what is dirty, or drops the read-ahead, and starts a write buffer here.
  if (!(dirty_ && cursor_ < capacity_)) status = flush_buffer();
  std::memcpy(buffer() + static_cast<size_t>(cursor_) * record_size_, source, record_size_);
  ++cursor_;
  if (valid_ < cursor_) valid_ = cursor_;
  dirty_ = true;
  return status;
}

void BufferedFile::seek_record(uint32_t record) {
  if (!is_open()) return;
  const uint32_t first = first_record_;
  if (first <= record && record <= first + valid_) {
    cursor_ = static_cast<uint16_t>(record - first);
    return;
  }
  // A failure to store the buffer shows on the next write or close that stores again.
  if (dirty_) (void)flush_buffer();
  first_record_ = record;
  cursor_ = 0;
  valid_ = 0;
  position_at(record);
}

Status BufferedFile::read_at(int64_t offset, uint8_t* destination, size_t count) {
  if (!is_open()) return Status::failure(name_, EBADF);
  (void)flush_buffer();
  s_.flow.begin_disk_io(5);
  const int seek_error = file_->seek(offset);
  const IoResult read = seek_error == 0 ? read_fully(*file_, destination, count) : IoResult{0, seek_error};
  s_.flow.end_disk_io(6);
  position_at(first_record_);
  if (read.bytes < count) std::memset(destination + read.bytes, 0, count - read.bytes);
  if (read.bytes != 0 || count == 0) return Status();
  return Status::failure(name_, read.error != 0 ? read.error : Status::kEndOfData);
}

Status BufferedFile::write_at(int64_t offset, const uint8_t* source, size_t count) {
  if (!is_open()) return Status::failure(name_, EBADF);
  Status status = flush_buffer();
  s_.flow.begin_disk_io(3);
  const int seek_error = file_->seek(offset);
  const IoResult stored = seek_error == 0 ? write_fully(*file_, source, count) : IoResult{0, seek_error};
  s_.flow.end_disk_io(4);
  position_at(first_record_);
  if (stored.bytes < count) {
    if (status.ok()) status = Status::failure(name_, stored.error);
    const auto unstored = static_cast<uint32_t>((offset + static_cast<int64_t>(stored.bytes)) / std::max<uint16_t>(record_size_, 1));
    if (unstored < first_unstored_) first_unstored_ = unstored;
  }
  return status;
}

Status BufferedFile::flush_buffer() {
  Status status;
  if (dirty_) {
    s_.flow.begin_disk_io(3);
    const size_t wanted = static_cast<size_t>(valid_) * record_size_;
    const int seek_error = position_at(first_record_);
    const IoResult stored = seek_error == 0 ? write_fully(*file_, buffer(), wanted) : IoResult{0, seek_error};
    s_.flow.end_disk_io(4);
    if (stored.bytes < wanted) {
      status = Status::failure(name_, stored.error);
      const uint32_t unstored = first_record_ + static_cast<uint32_t>(stored.bytes / record_size_);
      if (unstored < first_unstored_) first_unstored_ = unstored;
    }
    dirty_ = false;
  }
  first_record_ += cursor_;
  cursor_ = 0;
  valid_ = 0;
  if (is_open()) position_at(first_record_);
  return status;
}

int BufferedFile::close_file() {
  const int error = file_->close();
  file_.reset();
  return error;
}

Status BufferedFile::close_buffered() {
  if (!is_open()) return Status();
  s_.flow.begin_disk_io(7);
  Status status = flush_buffer();
  const int close_error = close_file();
  if (status.ok() && close_error != 0) status = Status::failure(name_, close_error);
  s_.flow.end_disk_io(8);
  return status;
}

Status BufferedFile::sync_file() {
  const int error = file_->sync();
  if (error == 0) return Status();
  // Whatever the system had not yet put on the disk may be lost, and it does not say what.
  first_unstored_ = 0;
  return Status::failure(name_, error);
}

Status BufferedFile::close_stamped(int64_t size, uint16_t dos_time, uint16_t dos_date, bool sync) {
  if (!is_open()) return Status();
  s_.flow.begin_disk_io(9);
  Status status = flush_buffer();
  if (status.ok() && size > 0) {
    // Sets the length to exactly size bytes, removing the zero fill of the last record.
    const int error = file_->set_length(size);
    if (error != 0) status = Status::failure(name_, error);
  }
  if (status.ok() && sync) status = sync_file();
  if (status.ok()) {
    int64_t seconds = 0;
    if (s_.options.keep_file_time != 0 && from_dos_time(dos_time, dos_date, &seconds)) {
      // Only the time of the last write is the file's time; the access time stays.
      file_->set_modified_time(seconds);
    }
    const int close_error = close_file();
    if (close_error != 0) status = Status::failure(name_, close_error);
  }
  s_.flow.end_disk_io(10);
  return status;
}

Status BufferedFile::keep_first(int64_t length) {
  if (!is_open()) return Status::failure(name_, EBADF);
  s_.flow.begin_disk_io(9);
  // What the buffer still holds is not stored: the caller keeps only what was.
  dirty_ = false;
  first_record_ += cursor_;
  cursor_ = 0;
  valid_ = 0;
  Status status;
  if (const int error = file_->set_length(length); error != 0) status = Status::failure(name_, error);
  if (status.ok()) status = sync_file();
  s_.flow.end_disk_io(10);
  return status;
}

int BufferedFile::read_text_line(char* line, uint16_t max) {
  if (!is_open() || record_size_ != 1 || max == 0 || text_ended_) return 1;
  uint16_t stored = 0;
  while (stored < max) {
    // The buffered bytes are scanned in place; fill_buffer moves the window on at its end.
    if (fill_buffer().failed()) {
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

int BufferedFile::info(FileInfo* out) {
  if (!is_open()) return EBADF;
  return file_->info(out);
}

int BufferedFile::set_length(int64_t length) {
  if (!is_open()) return EBADF;
  return file_->set_length(length);
}

Status create_empty_file(const FileContext& context, const std::string& path) {
  Opened o = context.files.open(resolve_path(context.environment, path), FileAccess::create_truncate);
  const int error = o.file != nullptr ? o.file->close() : o.error;
  return error == 0 ? Status() : Status::failure(path, error);
}

}  // namespace tandro
