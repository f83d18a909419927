#include "receive/incoming_name.h"

#include <cctype>
#include <optional>

#include "wire/utf8.h"

namespace tandro {

std::string reduce_name(const std::array<uint8_t, kFileNameField>& field) {
  std::string name;
  for (size_t i = 0; i < kFileNameField - 1 && field[i] != 0; ++i) {
    name.push_back(static_cast<char>(field[i]));
  }
  const size_t cut = name.find_last_of("\\/:");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  return name;
}

std::string reduce_long_name(std::string_view name) {
  const size_t cut = name.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

namespace {

bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

const char* long_name_refusal(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const std::optional<char32_t> cp = next_code_point(name, i);
    if (!cp) return "invalid UTF-8 in name";
    if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return "control character in name";
    if (is_bidi_control(*cp)) return "bidirectional control in name";
  }
  // The byte rules below would take UTF-8's continuation bytes for C1 controls; the code
  // points were checked above, so only the other rules are asked.
  std::string ascii(name);
  for (char& c : ascii) {
    if (static_cast<uint8_t>(c) >= 0x80) c = '_';
  }
  return name_refusal(ascii);
}

const char* name_refusal(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name[0] == '.') return "hidden or directory name";
  for (const char c : name) {
    const auto b = static_cast<uint8_t>(c);
    // C0, DEL and the C1 range: the injection vectors into terminals and logs.
    if (b < 0x20 || (b >= 0x7F && b <= 0x9F)) return "control character in name";
  }
  static constexpr std::string_view kConfig = "tandro.cfg";
  if (name.size() == kConfig.size()) {
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == kConfig[i];
    }
    if (same) return "name of the configuration file";
  }
  return nullptr;
}

bool is_directory_text(const std::string& text,
                       const std::function<bool(const std::string&)>& exists_as_directory) {
  if (text.empty() || text == "/") return true;
  std::string p = text;
  if (p.back() == '/') p.pop_back();
  return exists_as_directory(p);
}

std::string local_path(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + name;
}

}  // namespace tandro
