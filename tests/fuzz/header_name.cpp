// The name an incoming file is stored under: whatever the 13 bytes of the header's name
// field hold, a name that is not refused is one plain component in the download directory.
//
// Input: 13 bytes of name field (shorter input is padded with NULs), then optionally the
// text of a download directory.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_rig.h"
#include "receive/incoming_name.h"

using tandro::fuzz::fail;

namespace {

bool is_config_name(const std::string& name) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "tandro.cfg";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, tandro::kFileNameField> field{};
  if (size > 0) std::memcpy(field.data(), data, std::min(size, field.size()));
  const std::string name = tandro::reduce_name(field);

  if (name.size() > tandro::kFileNameField - 1) fail("name longer than 12 bytes");
  if (name.find('\0') != std::string::npos) fail("NUL inside the name");

  if (tandro::name_refusal(name) != nullptr) return 0;
  // Accepted: one plain component.
  if (name.empty()) fail("empty name accepted");
  if (name.find_first_of("/\\:") != std::string::npos) fail("separator in an accepted name:", name);
  if (name == "." || name == "..") fail("dot name accepted");
  if (name[0] == '.') fail("hidden name accepted:", name);
  for (const char c : name) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) fail("control character in an accepted name");
  }
  if (is_config_name(name)) fail("the configuration file's name accepted");

  // Wherever the download directory is, the file lands directly inside it.
  std::string dir = size > field.size() ? std::string(reinterpret_cast<const char*>(data) + field.size(),
                                                       size - field.size())
                                        : std::string("/srv/dl");
  dir.erase(std::find(dir.begin(), dir.end(), '\0'), dir.end());
  const std::string path = tandro::local_path(dir, name);
  const std::filesystem::path p(path);
  if (p.filename().string() != name) fail("the path does not end in the name:", path);
  if (!dir.empty() && path != (dir.back() == '/' ? dir : dir + "/") + name) fail("the path is not dir/name:", path);
  if (dir.empty() && path != name) fail("an empty directory must give the name alone");
  return 0;
}
