#include "driver/transfer_log.h"

#include <cstdio>

#include "session.h"

namespace tandro {
namespace {

constexpr uint8_t kControlZ = 0x1A;
constexpr int64_t kTailBytes = 128;

// The system's error, or Status::kShortWrite when a write stored nothing; 0 when all went.
int write_all_at(File& file, const std::string& text, int64_t at) {
  if (const int error = file.seek(at); error != 0) return error;
  size_t done = 0;
  while (done < text.size()) {
    const IoResult r = file.write(reinterpret_cast<const uint8_t*>(text.data()) + done, text.size() - done);
    if (r.error != 0) return r.error;
    if (r.bytes == 0) return Status::kShortWrite;
    done += r.bytes;
  }
  return 0;
}

// Where the line goes: the end of the file, or the first Control-Z among its last 128 bytes.
int64_t line_position(File& file, int64_t length) {
  int64_t p = length > kTailBytes ? length - kTailBytes : 0;
  uint8_t tail[kTailBytes];
  if (file.seek(p) != 0) return length;
  const IoResult got = file.read(tail, sizeof tail);
  if (got.error != 0) return length;
  for (size_t i = 0; i < got.bytes && tail[i] != kControlZ; ++i) ++p;
  return p;
}

}  // namespace

std::string format_log_line(char letter, int64_t bytes, int32_t bps, uint32_t cps, uint16_t errors,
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

void TransferLog::note_not_moved(Direction direction, const std::string& name, const std::string& reason) {
  not_moved_.push_back({direction, name, reason});
}

void TransferLog::note_remote_holds(const std::string& path) {
  std::erase_if(not_moved_, [&](const NotMoved& n) { return n.direction == Direction::kOutgoing && n.name == path; });
}

std::string TransferLog::not_moved_report() const {
  std::string text;
  for (const NotMoved& n : not_moved_) {
    text += n.direction == Direction::kOutgoing ? "tandro: not sent: " : "tandro: not received: ";
    for (const char c : n.name) {
      const auto b = static_cast<uint8_t>(c);
      text.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
    text += " (" + n.reason + ")\n";
  }
  return text;
}

void TransferLog::write_log_line(char letter, int64_t bytes, int32_t bps, uint32_t cps, uint16_t errors,
                                 uint16_t second_counter, uint16_t last_block_length,
                                 const std::string& path) {
  switch (letter) {
    case 'H':
    case 'h': {
      // A file that came through after all (sent again after a restart) has moved.
      const Direction d = letter == 'H' ? Direction::kIncoming : Direction::kOutgoing;
      std::erase_if(not_moved_, [&](const NotMoved& n) { return n.direction == d && n.name == path; });
      break;
    }
    case 'E': note_not_moved(Direction::kIncoming, path, "incomplete"); break;
    case 'L': note_not_moved(Direction::kIncoming, path, "incomplete, carrier lost"); break;
    case 'e': note_not_moved(Direction::kOutgoing, path, "skipped by the remote or incomplete"); break;
    case 'l': note_not_moved(Direction::kOutgoing, path, "incomplete, carrier lost"); break;
    default: break;
  }
  if (s_.options.log_path.empty()) return;
  append_line(format_log_line(letter, bytes, bps, cps, errors, second_counter, last_block_length, path,
                              s_.exit_code.value()));
}

void TransferLog::write_notice(const std::string& text) {
  if (s_.options.log_path.empty()) return;
  append_line("! " + text + "\r\n");
}

void TransferLog::append_line(const std::string& line) {
  s_.flow.begin_disk_io(21);
  const std::string full = resolve_path(s_.platform.environment, s_.options.log_path);
  // Other programs may hold the log at the same time; nothing is locked. Anything but a
  // regular file under the name is refused by the open.
  Opened log = s_.platform.files.open(full, FileAccess::open_or_create);
  int error = log.error;
  if (log.file != nullptr) {
    FileInfo info;
    error = log.file->info(&info);
    if (error == 0) {
      const int64_t at = line_position(*log.file, info.size);
      error = write_all_at(*log.file, line, at);
      // Half a line at the end would be read as a line of its own: take it back.
      if (error != 0 && at == info.size) log.file->set_length(info.size);
    }
    const int close_error = log.file->close();
    if (error == 0) error = close_error;
  }
  s_.flow.end_disk_io(22);
  // The log never stops a transfer, but the caller who reads it must hear that lines are
  // missing: said when a line is lost after one that was written (or as the first).
  if (error != 0 && !log_failing_) {
    s_.status.show_warning("Transfer log '" + s_.options.log_path + "' cannot be written (" +
                           Status::failure(full, error).reason() + "): its lines are lost");
  }
  log_failing_ = error != 0;
}

}  // namespace tandro
