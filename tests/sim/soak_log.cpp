/*
 * Cuts a log's text at CR LF and sorts each line into one of three lists. A line that parse_line
 * accepts whole becomes a LogLine; failing that, one that begins with "! " is kept as a notice
 * without the mark, and the rest goes to malformed as it stands.
 */
#include "soak_log.h"

#include <cstdlib>
#include <sstream>

namespace tandro::sim::soak {

namespace {

// The end check refuses text with anything after the digits: "12x" stops strtoll at the x and
// fails.
bool number(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

bool parse_line(const std::string& line, LogLine& out) {
  static const char* const kLetters = "HELhel";
  if (line.size() < 2 || std::string(kLetters).find(line[0]) == std::string::npos || line[1] != ' ') return false;
  std::istringstream in(line.substr(2));
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  // bytes, bps, "bps", cps, "cps", errors, "errors", second counter, last block, path, 0
  if (f.size() != 11 && f.size() != 12) return false;
  if (f[2] != "bps" || f[4] != "cps" || f[6] != "errors" || f[10] != "0") return false;
  int64_t bytes = 0, bps = 0, cps = 0, errors = 0, second = 0, last = 0;
  if (!number(f[0], bytes) || !number(f[1], bps) || !number(f[3], cps) || !number(f[5], errors) ||
      !number(f[7], second) || !number(f[8], last)) {
    return false;
  }
  if (second != 0) return false;  // the second counter is always 0
  out.letter = line[0];
  out.bytes = bytes;
  out.bps = bps;
  out.cps = static_cast<uint32_t>(cps);
  out.errors = static_cast<uint32_t>(errors);
  out.last_block = static_cast<uint32_t>(last);
  out.path = f[9];
  if (f.size() == 12) {
    int64_t code = 0;
    // A twelfth field of 0 makes the line malformed, since the code is written only when it is not
    // 0. By now the other fields of out are filled, so a caller must drop out on false.
    if (!number(f[11], code) || code == 0) return false;
    out.exit_code = static_cast<int>(code);
  }
  return true;
}

}  // namespace

std::string LogLine::name() const {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ParsedLog parse_log(const std::string& text) {
  ParsedLog log;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    const std::string line = text.substr(at, end - at);
    LogLine parsed;
    // A last line without its CR LF counts as malformed even if its fields would parse: it may
    // have been cut short.
    if (ended && parse_line(line, parsed)) {
      log.lines.push_back(std::move(parsed));
    } else if (ended && line.rfind("! ", 0) == 0) {
      log.notices.push_back(line.substr(2));
    } else {
      log.malformed.push_back(line);
    }
    at = ended ? end + 2 : end;
  }
  return log;
}

}  // namespace tandro::sim::soak
