#include "driver/settings.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include <strings.h>

#include "driver/depth_guard.h"
#include "files/buffered_file.h"
#include "session.h"

namespace tandro {

namespace {

// A configuration file is read through a small buffer of its own, one byte per record.
constexpr uint16_t kConfigBudget = 256;
constexpr uint16_t kConfigLineMax = 79;
constexpr int16_t kSmallestOptionBlock = 2;
constexpr int16_t kLargestOptionBlock = 4096;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A -P value that is a number (after optional blanks, a digit or "$"; an empty value too,
// which reads as 0) selects COM n; anything else names the device itself.
bool is_port_number(const std::string& value) {
  size_t i = value.find_first_not_of(" \t");
  if (i == std::string::npos) return true;
  return (value[i] >= '0' && value[i] <= '9') || value[i] == '$';
}

// The -P value of a port word ("-P..." with a sub-letter other than B and I), or nothing.
std::optional<std::string> port_value(const std::string& word) {
  if (word.size() < 2 || word[0] != '-' || upper(word[1]) != 'P') return std::nullopt;
  const char sub = word.size() > 2 ? upper(word[2]) : '\0';
  if (sub == 'B' || sub == 'I') return std::nullopt;
  return word.substr(2);
}

// The device that the command line names for the line, before anything is read: the value
// of its last -P word when that names a device, else empty.
std::string command_line_device(const std::vector<std::string>& words) {
  std::string device;
  for (size_t i = 1; i < words.size(); ++i) {
    if (const auto value = port_value(words[i])) device = is_port_number(*value) ? std::string() : *value;
  }
  return device;
}

// The COM number of a numeric -P value as the number reader would read it, without its
// 16-bit wrap (so that 65537 is not taken for COM 1); saturates far above any port.
int64_t wide_port_number(const std::string& text) {
  int64_t value = 0;
  int64_t base = 10;
  constexpr int64_t kCeiling = int64_t{1} << 40;
  for (char raw : text) {
    const char c = upper(raw);
    if (c == '$' || c == 'X') {
      base = 16;
    } else if (c >= '0' && c <= '9') {
      value = value * base + (c - '0');
    } else if (c >= 'A' && c <= 'F') {
      base = 16;
      value = value * 16 + (c - 'A' + 10);
    }
    if (value > kCeiling) value = kCeiling;
  }
  return value;
}

bool is_help_word(const std::string& word) { return word == "--help" || word == "-?" || word == "-h"; }
bool is_version_word(const std::string& word) { return word == "--version" || word == "-V"; }

}  // namespace

int16_t parse_number(const std::string& text) {
  uint16_t value = 0;
  uint16_t base = 10;
  for (char raw : text) {
    const char c = upper(raw);
    if (c == '$' || c == 'X') {
      base = 16;
    } else if (c >= '0' && c <= '9') {
      value = static_cast<uint16_t>(value * base + (c - '0'));
    } else if (c >= 'A' && c <= 'F') {
      base = 16;
      value = static_cast<uint16_t>(value * 16 + (c - 'A' + 10));
    }
  }
  return static_cast<int16_t>(value);
}

int32_t parse_decimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void Settings::load_defaults() {
  s_.options = Options{};
  if (auto log = s_.platform.environment.variable("DSZLOG")) s_.options.log_path = *log;
  s_.options.download_dir = s_.platform.environment.current_directory();
}

void Settings::read_settings(const std::vector<std::string>& words) {
  // Whatever is said before the line is open must keep off the line to be.
  s_.platform.environment.expect_line(command_line_device(words));
  if (words.size() <= 1) s_.usage.show_usage("No command line given\r\n", "");
  // Help and version are answered whatever else the command line or a configuration file
  // holds, so that a broken configuration never hides them.
  for (size_t i = 1; i < words.size(); ++i) {
    if (is_help_word(words[i])) s_.usage.show_help();
    if (is_version_word(words[i])) s_.usage.show_version();
  }
  if (words[1].compare(0, 2, "-@") != 0) find_config_file();
  for (size_t i = 1; i < words.size(); ++i) {
    if (!words[i].empty() && words[i][0] == '-') parse_option(words[i]);
  }
}

std::string Settings::config_in(const std::string& dir) {
  for (const char* name : {"TANDRO.CFG", "tandro.cfg"}) {
    const std::string path = dir.empty() ? std::string(name) : dir + "/" + name;
    if (s_.platform.files.is_regular(resolve_path(s_.platform.environment, path))) return path;
  }
  return {};
}

std::string Settings::program_config_path() {
  // The first command-line word names the program's file only when it holds a directory;
  // a bare name was found along PATH, and the system knows where.
  std::string program = s_.run_context.program_path;
  if (program.find('/') == std::string::npos) program = s_.platform.environment.program_path();
  if (program.empty()) return {};
  const std::string path = program + ".cfg";
  return s_.platform.files.is_regular(resolve_path(s_.platform.environment, path)) ? path : std::string();
}

void Settings::find_config_file() {
  std::string found = config_in("");
  if (found.empty()) found = program_config_path();
  if (found.empty()) {
    const std::string path_list = s_.platform.environment.variable("PATH").value_or("");
    size_t start = 0;
    while (found.empty() && start <= path_list.size()) {
      size_t end = path_list.find(':', start);
      if (end == std::string::npos) end = path_list.size();
      // An empty entry is the current directory, which was looked at first.
      if (end > start) found = config_in(path_list.substr(start, end - start));
      start = end + 1;
    }
  }
  if (!found.empty()) load_config_file(found);
}

void Settings::load_config_file(const std::string& path) {
  if (path.empty()) return;
  if (depth_ >= kMaxConfigDepth) {
    s_.screen.put("Configuration files nested too deeply: '" + path + "' not loaded\r\n");
    return;
  }
  // The depth bounds the nesting but not the fan-out: a file naming itself on k lines would
  // be opened k^8 times. One reading opens a bounded number of files in all.
  if (files_opened_ >= kMaxConfigFiles) {
    s_.screen.put("Too many configuration files: '" + path + "' not loaded\r\n");
    return;
  }
  ++files_opened_;
  DepthGuard guard(depth_);
  BufferedFile file(s_.file_context);
  file.open_buffered(path, kConfigBudget, 1, OpenMode::kReadOnly);
  if (!file.is_open()) return;
  s_.screen.put("Loading " + path + " ...\r\n");
  std::string line;
  while (file.read_text_line(line, kConfigLineMax) == 0) parse_option(line);
  file.close_buffered();
}

void Settings::bad_option(const std::string& text) { s_.usage.bad_option(text); }

void Settings::check_download_dir() {
  const std::string& dir = s_.options.download_dir;
  const std::string full = resolve_path(s_.platform.environment, dir.empty() ? std::string(".") : dir);
  FileSystem& files = s_.platform.files;
  FileInfo info;
  const char* why = nullptr;
  if (const int error = files.info(full, &info); error != 0) {
    why = std::strerror(error);
  } else if (info.type != FileType::directory) {
    why = std::strerror(ENOTDIR);
  } else if (const int refused = files.can_create_in(full); refused != 0) {
    why = std::strerror(refused);
  }
  if (why != nullptr) s_.usage.cannot_start("download directory (-U) '" + dir + "': " + why);
}

void Settings::parse_port(const std::string& text, char sub_letter) {
  Options& o = s_.options;
  if (sub_letter == 'B') {
    o.port_base = parse_number(text.substr(3));
  } else if (sub_letter == 'I') {
    o.port_irq = parse_number(text.substr(3));
  } else {
    const std::string value = text.substr(2);
    // COM n takes the telnet modifier as every device form does; the number is read without it.
    constexpr std::string_view kTelnet = "+telnet";
    const bool telnet = value.size() > kTelnet.size() &&
                        strcasecmp(value.c_str() + value.size() - kTelnet.size(), kTelnet.data()) == 0;
    const std::string number_text = telnet ? value.substr(0, value.size() - kTelnet.size()) : value;
    if (is_port_number(number_text)) {
      const int64_t number = wide_port_number(number_text);
      if (number < 1 || number > kMaxComPort) {
        s_.usage.cannot_start("-P" + value + ": no such COM port (COM ports are 1 to " +
                              std::to_string(kMaxComPort) + "; a device is named by its path, e.g. -P/dev/ttyUSB0)");
      }
      o.port_number = static_cast<int16_t>(number);
      o.port_telnet = telnet ? 1 : 0;
      o.port_device.clear();
    } else {
      o.port_device = value;
      o.port_telnet = 0;
    }
  }
}

void Settings::parse_option(const std::string& text) {
  if (text.empty() || text[0] != '-') return;
  Options& o = s_.options;
  const char letter = text.size() > 1 ? upper(text[1]) : '\0';
  // '\0' when the text ends after the letter: no sub-letter at all.
  const char sub = text.size() > 2 ? upper(text[2]) : '\0';
  const std::string value3 = text.size() > 2 ? text.substr(2) : std::string();
  const std::string value4 = text.size() > 3 ? text.substr(3) : std::string();
  switch (letter) {
    case '!': o.take_priority = 1; break;
    case '@': load_config_file(value3); break;
    case 'A': o.acks_disabled = 1; break;
    case 'B': o.open_speed = parse_decimal(value3); break;
    case 'C':
      if (text.size() == 2) {
        o.carrier_check = 0;
        break;
      }
      switch (sub) {
        case 'B': o.colour_border = parse_number(value4); break;
        case 'G': o.colour_graph = parse_number(value4); break;
        case 'M': o.colour_main = parse_number(value4); break;
        case 'T': o.colour_title = parse_number(value4); break;
        case 'W': o.colour_window = parse_number(value4); break;
        default: bad_option(text);
      }
      break;
    case 'D': ++o.debug_level; break;
    case 'E': o.effective_speed = parse_decimal(value3); break;
    case 'F':
      if (sub != 'C') bad_option(text);
      o.force_cts = 1;
      break;
    case 'H':
      switch (sub) {
        case 'C': o.cts_handshake = 0; break;
        case 'R': o.rts_handshake = 0; break;
        case 'S': o.slow_handshake = 1; break;
        case 'X': o.xon_xoff = 0; break;
        default: bad_option(text);
      }
      break;
    case 'I': o.idle_method = parse_number(value3); break;
    case 'K': o.keep_partial = 1; break;
    case 'L':
      if (sub != 'F') bad_option(text);
      o.log_path = value4;
      break;
    case 'N':
      switch (sub) {
        case '5': o.disable_16550 = 1; break;
        case 'B': o.file_buffering = 0; break;
        case 'C': o.code_substitution = 0; break;
        case 'E': o.offer_extensions = 0; break;
        case 'F': o.full_screen = 0, o.direct_video = 0; break;
        case 'M':
          // -NM- takes back the minimal blocks that two ends of this program use by default.
          o.full_blocks = value4 == "-" ? 1 : 0;
          o.minimal_blocks = o.full_blocks ? 0 : 1;
          break;
        case 'O': o.dupelist_path = value4; break;
        case 'P': o.np_mode = 0; break;
        case 'T': o.keep_file_time = 0; break;
        case 'U': o.block_uploads = 1; break;
        case 'V': o.direct_video = 0; break;
        default: bad_option(text);
      }
      break;
    case 'O': o.allow_overwrite = 1; break;
    case 'P': parse_port(text, sub); break;
    case 'R': o.resume = 1; break;
    case 'S': {
      const int16_t size = parse_number(value3);
      if (size < kSmallestOptionBlock || size > kLargestOptionBlock) bad_option(text);
      o.block_size = static_cast<uint16_t>(size);
      break;
    }
    case 'T': o.fixed_windows = 1; break;
    case 'U': o.download_dir = value3; break;
    case 'W':
      o.ack_window = parse_number(value3);
      o.ack_window_fixed = 1;
      if (o.ack_window == 0) o.acks_disabled = 1;
      break;
    default: bad_option(text);
  }
}

}  // namespace tandro
