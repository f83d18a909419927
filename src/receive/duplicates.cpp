/*
 * Decides whether an incoming name is already held, asking the disk first and the list only when
 * that finds nothing. The free functions are plain text work: the classification picks which of
 * the other two sees a line. Duplicates adds the list file, open only during one search, and sends
 * the path made from a directory line back through the same disk lookup.
 */
#include "receive/duplicates.h"

#include "display/screen.h"
#include "display/status_lines.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "run/options.h"
#include "run/run_context.h"

namespace tandro {
namespace {

// Taken as unsigned, so bytes from 0x80 up count as part of a word.
bool ends_word(unsigned char c) { return c <= 0x20; }

}  // namespace

DupelistLine classify_dupelist_line(std::string_view line) {
  if (!line.empty() && line[0] == '/') return DupelistLine::kDirectory;
  if (line.size() >= 3 && line[2] == '/') return DupelistLine::kSkipped;
  if ((!line.empty() && line[0] == '\\') || (line.size() >= 2 && line[1] == ':')) return DupelistLine::kDirectory;
  return DupelistLine::kName;
}

// For example "/files/ uploads" with "a.zip" gives "/files/a.zip", and a bare "/" gives "/a.zip".
std::string dupelist_directory_path(std::string_view line, std::string_view name) {
  size_t end = 0;
  while (end < line.size() && !ends_word(static_cast<unsigned char>(line[end]))) ++end;
  std::string path(line.substr(0, end));
  // "/files" and "/files/" name the same directory; a DOS-style list ends its directories
  // in "\".
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  path += '/';
  path += name;
  return path;
}

// "a.zip  12K" names "a.zip" but "a.zip2" does not. An empty name is refused first, as it would
// otherwise match an empty line.
bool dupelist_names(std::string_view line, std::string_view name) {
  if (name.empty() || line.substr(0, name.size()) != name) return false;
  return line.size() == name.size() || ends_word(static_cast<unsigned char>(line[name.size()]));
}

bool Duplicates::exists(const std::string& path) { return s_.files.exists(resolve_path(s_.environment, path)); }

std::optional<std::string> Duplicates::check_duplicate(const std::string& path, const std::string& name) {
  if (s_.options.allow_overwrite) return std::nullopt;
  if (exists(path)) return path;
  if (s_.options.dupelist_path.empty()) return std::nullopt;
  return search_list(name);
}

std::optional<std::string> Duplicates::search_list(const std::string& name) {
  const std::string& list_path = s_.options.dupelist_path;
  if (list_.open_buffered(list_path, s_.run_context.buffer_budget, 1, OpenMode::kReadOnly).failed()) {
    s_.status.begin_incoming_line();
    s_.screen.print("Can't open dupelist '%s'\r\n", list_path.c_str());
    return std::nullopt;
  }
  std::optional<std::string> match;
  std::string line;
  while (!match && list_.read_text_line(line, kDupelistLineMax) == 0) {
    switch (classify_dupelist_line(line)) {
      case DupelistLine::kSkipped:
        break;
      case DupelistLine::kDirectory: {
        std::string candidate = dupelist_directory_path(line, name);
        if (exists(candidate)) match = std::move(candidate);
        break;
      }
      case DupelistLine::kName:
        if (dupelist_names(line, name)) match = line;
        break;
    }
  }
  // A match ends the loop through its condition, not by a return, so the list is closed here
  // whether or not one was found.
  list_.close_buffered();
  return match;
}

}  // namespace tandro
