// A file read and written in fixed-size records through a memory window.
//
// The transfer files use one data block as a record, the text lists one byte. A window of
// consecutive records is kept in memory, so the disk is touched in large pieces: the window
// starts at record `first_record`, holds `valid` records of file data and `cursor` is the
// current record inside it. A buffer is either clean (records read ahead) or dirty (records
// written and not yet stored), never a mix: a write after reading drops the read-ahead and
// starts a write buffer at the current position. The last record of a file whose length is
// not a multiple of the record size is read padded with zero bytes.
//
// Every disk access is bracketed by begin_disk_io / end_disk_io with the numbers 1..10 (open
// 1/2, flush write 3/4, fill read 5/6, close 7/8, stamped close and keep_first 9/10); the
// brackets nest. A received file is synced before it counts as stored (close_stamped).
// The operations that can fail return a Status (files/status.h) naming the file and the
// reason: the open failed, a write stored less than asked, or no record was left to read.
//
// Buffer size: the first open of an object takes budget / record_size records (budget is
// normally the run's buffer_budget, run/run_context.h). When free memory less 64 bytes is
// below the budget or not even one record fits, file buffering is switched off for the rest
// of the run and every later first allocation holds one record. Later opens of the same
// object reuse its buffer, with the capacity recomputed for the new record size; a reused
// buffer too small for one record of the new size is enlarged to one record.
//
// Files are opened through the platform's FileSystem, so only regular files are (see
// platform/file_system.h); read-write opens do not follow a symbolic link in the last
// component. Relative paths are taken from the end's current directory. Offsets are
// 64-bit; reads and writes go on after short transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/disk_brackets.h"
#include "files/dos_time.h"
#include "files/status.h"
#include "platform/file_system.h"

namespace tandro {

class Environment;
struct Options;

// What every buffered file of one end works with.
struct FileContext {
  // File buffering (switched off for the rest of the run when memory runs short) and
  // whether received files keep the sender's time.
  Options& options;
  FileSystem& files;
  Environment& environment;  // the current directory and the free memory
  DiskBrackets& flow;
};

enum class OpenMode : uint8_t { kReadOnly, kReadWrite };

class BufferedFile {
 public:
  explicit BufferedFile(const FileContext& context) : s_(context) {}
  // Closes the file if it is still open, without flushing: a file whose contents matter is
  // closed with close_buffered or close_stamped.
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Opens the file (closing any file this object still has open), sizes the buffer and
  // reads the first buffer-full, also for a file opened to be written. The file is not
  // created. Fails when the open failed.
  Status open_buffered(const std::string& path, uint16_t budget, uint16_t record_size, OpenMode mode);
  // Takes over a file already opened (a received file created exclusively, say); path is
  // kept as the name. An open that failed fails with its error. Same sizing and first fill
  // as open_buffered.
  Status adopt(Opened opened, const std::string& path, uint16_t budget, uint16_t record_size);

  // Copies the current record (record_size bytes) into destination and advances; fails when
  // no record is left, leaving destination unchanged.
  Status read_record(uint8_t* destination);
  // Stores record_size bytes at the current position and advances; fails when storing
  // buffered records on disk failed (the records count as stored all the same).
  Status write_record(const uint8_t* source);
  // Byte-addressed access, for blocks that are no records (a file whose block size changed
  // within it): the dirty records are stored first (what that finds shows in
  // first_unstored), the window is emptied, and `count` bytes go straight between the file
  // at `offset` and memory. A read past the end gives zeros for what is missing and fails
  // only when it found nothing at all; a write fails when it stored less than asked.
  Status read_at(int64_t offset, uint8_t* destination, size_t count);
  Status write_at(int64_t offset, const uint8_t* source, size_t count);
  // Makes the given record (counted from 0) current. Inside the window, up to and including
  // the record just after the buffered ones, costs no disk access. Outside it the dirty
  // records are stored first, and what that finds is not reported.
  void seek_record(uint32_t record);
  // Writes the dirty records; fails when fewer bytes were stored than asked. Leaves the
  // window empty at the current position.
  Status flush_buffer();
  // Flushes and closes; does nothing (and is ok) when no file is open. Fails as the flush
  // did, or when the system reports an error on close.
  Status close_buffered();
  // Flushes, cuts or extends the file to size bytes when size is above 0, has the system put
  // its data on the disk (sync), stamps it with the DOS packed time and date when
  // keep_file_time is on (an invalid date or time leaves the file unstamped), and closes.
  // When storing, cutting or the sync fails, nothing is stamped and the file stays open, so
  // that the caller can keep only what reached the disk (or delete it); a failure of the
  // close itself leaves it closed. Fails at the first step that failed.
  // Without `sync` the sync is left out (a file with no data has nothing to put there).
  Status close_stamped(int64_t size, uint16_t dos_time, uint16_t dos_date, bool sync = true);
  // Drops what the buffer holds unstored, cuts the file to length bytes and syncs it: what
  // is left is on the disk. Fails at the first step that failed; the file stays open.
  Status keep_first(int64_t length);
  // The lowest record that may not be on the disk since the file was opened: after a store
  // that failed, the first record it did not store; after a sync that failed, 0 (nothing
  // written is known to be there). kAllStored when nothing failed.
  static constexpr uint32_t kAllStored = UINT32_MAX;
  uint32_t first_unstored() const { return first_unstored_; }

  // Reads one text line from a file opened with records of 1 byte: CR is dropped; LF or
  // Control-Z ends the line and is not stored; a line ends after max characters, the rest
  // coming back as the next line. buffer must hold max + 1 bytes and gets a NUL after the
  // line. Returns 0 when a line was stored (possibly empty), 1 at the end of the text: at the
  // end of the data with nothing stored, or at a Control-Z before any character of the line.
  // A Control-Z ends the text for good: every later call returns 1. With max 0 or a record
  // size other than 1, returns 1.
  int read_text_line(char* buffer, uint16_t max);
  // The same into a string; a NUL byte in the line ends its text, as it would in a C string.
  int read_text_line(std::string& line, uint16_t max);

  bool is_open() const { return file_ != nullptr; }
  // What the open file is (its size and time); EBADF when none is open.
  int info(FileInfo* out);
  // Cuts or extends the open file to length bytes, past the buffer (which a later flush
  // still writes); EBADF when none is open.
  int set_length(int64_t length);
  // The path given to the last open (callers use it afterwards, to delete a partial file).
  const std::string& name() const { return name_; }
  uint16_t capacity() const { return capacity_; }
  uint16_t record_size() const { return record_size_; }
  uint16_t buffer_bytes() const { return buffer_bytes_; }
  // The current record, counted from 0 at the start of the file.
  uint32_t position() const { return static_cast<uint32_t>(first_record_) + cursor_; }

 private:
  // Shared tail of both opens: records the descriptor (or the failure), sizes the buffer and
  // reads the first buffer-full.
  Status finish_open(std::unique_ptr<File> file, int open_error, const std::string& path, uint16_t budget,
                     uint16_t record_size);
  bool size_buffer(uint16_t budget, uint16_t record_size);
  // Fails when no record is available at the cursor, after moving the window on if needed.
  Status fill_buffer();
  // Puts the file's position at the byte position of a record; the system's error, or 0.
  int position_at(uint32_t record);
  int close_file();
  // Syncs the file; a failure makes every record count as possibly not stored.
  Status sync_file();
  uint8_t* buffer() { return storage_.data() + kSpareBytes; }

  static constexpr size_t kSpareBytes = 32;

  FileContext s_;
  std::string name_;
  std::unique_ptr<File> file_;
  uint16_t capacity_ = 0;
  uint16_t record_size_ = 0;
  uint16_t buffer_bytes_ = 0;
  // The allocation: kSpareBytes before and after the buffer, zero-filled when made.
  std::vector<uint8_t> storage_;
  size_t allocated_bytes_ = 0;  // room for records, without the spare bytes
  uint32_t first_record_ = 0;
  uint16_t cursor_ = 0;
  uint16_t valid_ = 0;
  bool dirty_ = false;
  bool text_ended_ = false;  // a Control-Z ended the text
  uint32_t first_unstored_ = kAllStored;
};

// Creates the file empty (truncating an existing regular file, never following a symbolic
// link in the last component) and closes it again.
Status create_empty_file(const FileContext& context, const std::string& path);

// The path taken relative to the current directory (absolute paths unchanged).
std::string resolve_path(Environment& environment, const std::string& path);

}  // namespace tandro
