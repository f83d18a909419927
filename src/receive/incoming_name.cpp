#include "receive/incoming_name.h"

#include <cctype>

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
