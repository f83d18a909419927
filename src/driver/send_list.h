// The send list: every file named on the command line, directly, with wildcards or in "@"
// list files, in the order found, with their count and total size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandro {

class Session;

// Nested list files stop at this depth.
inline constexpr int kMaxListDepth = 8;

// The directory part of a path ("dir/" of "dir/a.zip", empty when there is none) and its
// name part ("a.zip").
std::string dir_part(const std::string& path);
std::string name_part(const std::string& path);

struct SendEntry {
  std::string path;
};

class SendList {
 public:
  explicit SendList(Session& session) : s_(session) {}

  void build_send_list(const std::vector<std::string>& words);
  void add_send_pattern(const std::string& text);

  std::vector<SendEntry> entries;

 private:
  Session& s_;
  int depth_ = 0;
};

}  // namespace tandro
