// The outcome of a file operation: ok, or failed, with the path and the system's reason.
//
// File operations return a Status for the caller to test right away; nothing about the last
// operation is kept anywhere else. A failure carries the path as the operation was given it
// and an error: the system's errno value, kNotRegularFile (platform/file_system.h), or one
// of the two below for failures that are not the system's.
#pragma once

#include <string>

namespace tandro {

class Status {
 public:
  // Nothing left to read at the current record.
  static constexpr int kEndOfData = -2;
  // A write stored fewer bytes than asked, with no error from the system.
  static constexpr int kShortWrite = -3;

  Status() = default;
  static Status failure(std::string path, int error) { return Status(std::move(path), error); }

  bool ok() const { return !failed_; }
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }
  int error() const { return error_; }
  // The reason as text ("No space left on device", "not a regular file", ...).
  std::string reason() const;

 private:
  Status(std::string path, int error) : failed_(true), path_(std::move(path)), error_(error) {}
  bool failed_ = false;
  std::string path_;
  int error_ = 0;
};

}  // namespace tandro
