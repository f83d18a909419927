#include "driver/send_list.h"

#include <algorithm>
#include <climits>

#include "driver/depth_guard.h"
#include "files/buffered_file.h"
#include "session.h"

namespace tandro {

namespace {

constexpr uint16_t kListBudget = 256;
constexpr uint16_t kListLineMax = 80;

bool has_wildcards(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

// The text with glob's special characters escaped, so it matches only itself.
std::string glob_literal(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The size of a regular file, or -1 for anything else (missing, a directory, a FIFO, a
// device, a dangling link).
int64_t regular_file_size(FileSystem& files, const std::string& path) {
  FileInfo info;
  if (files.info(path, &info) != 0 || info.type != FileType::regular) return -1;
  return info.size;
}

}  // namespace

std::string dir_part(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_part(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SendList::build_send_list(const std::vector<std::string>& words) {
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].empty() || words[i][0] != '-') add_send_pattern(words[i]);
  }
}

void SendList::add_send_pattern(const std::string& text) {
  if (text.empty() || text[0] == '-' || s_.exit_code.value() != 0) return;
  if (text[0] == '@') {
    read_list_file(text.substr(1));
    return;
  }
  std::vector<std::pair<std::string, int64_t>> matches;
  if (has_wildcards(text)) {
    matches = expand(text);
  } else if (const int64_t size = regular_file_size(s_.platform.files, resolve_path(s_.platform.environment, text)); size >= 0) {
    matches.emplace_back(text, size);
  }
  if (matches.empty()) {
    s_.status.begin_outgoing_line();
    s_.screen.put("Warning: No files matching '" + text + "'\r\n");
    // A pattern may match nothing; a file named on its own must be there.
    if (!has_wildcards(text)) s_.log.note_not_moved(TransferLog::Direction::kOutgoing, text, "no such regular file");
    return;
  }
  for (const auto& [path, size] : matches) {
    if (s_.exit_code.value() != 0 || !add_file(path, size)) break;
  }
}

void SendList::read_list_file(const std::string& name) {
  if (depth_ >= kMaxListDepth) {
    s_.status.begin_outgoing_line();
    s_.screen.put("Filelists nested too deeply: '" + name + "' not read\r\n");
    return;
  }
  // The depth bounds the nesting but not the fan-out: a list naming itself on k lines would
  // be read k^8 times. The send list reads a bounded number of list files in all.
  if (lists_read_ >= kMaxListFiles) {
    s_.status.begin_outgoing_line();
    s_.screen.put("Too many filelists: '" + name + "' not read\r\n");
    return;
  }
  ++lists_read_;
  DepthGuard guard(depth_);
  BufferedFile list(s_.file_context);
  list.open_buffered(name, kListBudget, 1, OpenMode::kReadOnly);
  if (!list.is_open()) {
    s_.status.begin_outgoing_line();
    s_.screen.put("Can't open filelist '" + name + "'\r\n");
    s_.log.note_not_moved(TransferLog::Direction::kOutgoing, "@" + name, "list file cannot be read");
    return;
  }
  std::string line;
  while (s_.exit_code.value() == 0 && list.read_text_line(line, kListLineMax) == 0) {
    add_send_pattern(line);
  }
  list.close_buffered();
}

std::vector<std::pair<std::string, int64_t>> SendList::expand(const std::string& pattern) {
  // Matching works from the process's directory, which is not the session's: a relative
  // pattern is matched under the session's directory, and that prefix is taken off again.
  std::string prefix;
  if (pattern[0] != '/') {
    prefix = s_.platform.environment.current_directory();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
  }
  std::vector<std::pair<std::string, int64_t>> matches;
  for (const std::string& full : s_.platform.files.match(glob_literal(prefix) + pattern)) {
    if (full.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = name_part(full);
    if (name.empty() || name[0] == '.') continue;
    const int64_t size = regular_file_size(s_.platform.files, full);
    if (size >= 0) matches.emplace_back(full.substr(prefix.size()), size);
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

bool SendList::add_file(const std::string& path, int64_t size) {
  BatchTotals& totals = s_.totals;
  if (totals.tx_file_count >= kMaxSendFiles) {
    if (!full_reported_) {
      s_.status.begin_outgoing_line();
      s_.screen.put("Too many files to send: '" + path + "' and the rest left out\r\n");
      full_reported_ = true;
    }
    return false;
  }
  ++totals.tx_file_count;
  add_bytes(totals.tx_batch_bytes, size);
  entries.push_back(SendEntry{path});
  return true;
}

}  // namespace tandro
