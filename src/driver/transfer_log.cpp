#include "driver/transfer_log.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"

namespace tandro {
namespace {

constexpr uint8_t kControlZ = 0x1A;
constexpr off_t kTailBytes = 128;

bool write_all_at(int fd, const std::string& text, off_t at) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// Where the line goes: the end of the file, or the first Control-Z among its last 128 bytes.
off_t line_position(int fd, off_t length) {
  off_t p = length > kTailBytes ? length - kTailBytes : 0;
  uint8_t tail[kTailBytes];
  ssize_t got;
  do {
    got = pread(fd, tail, sizeof tail, p);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return length;
  for (ssize_t i = 0; i < got && tail[i] != kControlZ; ++i) ++p;
  return p;
}

}  // namespace

std::string format_log_line(char letter, int32_t bytes, int32_t bps, uint16_t cps, uint16_t errors,
                            uint16_t second_counter, uint16_t last_block_length, const std::string& path,
                            int16_t exit_code) {
  char head[128];
  std::snprintf(head, sizeof head, "%c %6ld %5ld bps %4u cps %3u errors %5u %4u ", letter,
                static_cast<long>(bytes), static_cast<long>(bps), cps, errors, second_counter,
                last_block_length);
  std::string line = head;
  for (const char c : path) {
    const auto b = static_cast<uint8_t>(c);
    line.push_back(b < 0x20 || b == 0x7F ? '_' : c);
  }
  line += " 0";
  if (exit_code != 0) line += " " + std::to_string(exit_code);
  line += "\r\n";
  return line;
}

void TransferLog::write_log_line(char letter, int32_t bytes, int32_t bps, uint16_t cps, uint16_t errors,
                                 uint16_t second_counter, uint16_t last_block_length,
                                 const std::string& path) {
  if (s_.options.log_path.empty()) return;
  const std::string line = format_log_line(letter, bytes, bps, cps, errors, second_counter,
                                           last_block_length, path, s_.main.exit_code);
  s_.flow.begin_disk_io(21);
  const std::string full = resolve_path(s_, s_.options.log_path);
  int fd;
  do {
    // Other programs may hold the log at the same time; nothing is locked. O_NONBLOCK keeps
    // a FIFO under the name from hanging the open; it is then refused as not a regular file.
    fd = open(full.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      write_all_at(fd, line, line_position(fd, st.st_size));
    }
    close(fd);
  }
  s_.flow.end_disk_io(22);
}

}  // namespace tandro
