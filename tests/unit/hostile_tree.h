// A sandbox for hostile-input tests: a root directory holding the download directory `dl`
// and a neighbour `outside` with a file that nothing may touch, and a snapshot of the whole
// tree that tells what changed.
//
//   Sandbox box;
//   box.link("dl/LINK", "outside/victim.txt");
//   const Tree before = box.snapshot();
//   ... run the receiver with -U box.dl() ...
//   EXPECT_EQ(changes(before, box.snapshot()), (std::vector<std::string>{"+ dl/X.TXT"}));
//
// A snapshot records every entry under the root without following symbolic links: its
// type and mode, and for anything but a directory its size, modification time and, for
// regular files, the contents; for links, the target. `changes` lists what differs as "+ path" (new), "- path" (gone) and "~ path"
// (changed), in path order.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tandro::hostile {

namespace fs = std::filesystem;

struct Entry {
  std::string what;  // type, mode, size, time and contents (or link target), as one text
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

class Sandbox {
 public:
  Sandbox() {
    fs::create_directories(dl());
    fs::create_directories(root() + "/outside");
    write("outside/victim.txt", "outside: must never change\n");
  }

  const std::string& root() const { return dir_.path(); }
  std::string dl() const { return root() + "/dl"; }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }

  void write(const std::string& relative, const std::string& contents) const {
    std::ofstream(path(relative), std::ios::binary) << contents;
  }
  void link(const std::string& relative, const std::string& target_relative) const {
    symlink(path(target_relative).c_str(), path(relative).c_str());
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Tree snapshot() const {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string full = it->path().string();
      struct stat st {};
      if (lstat(full.c_str(), &st) != 0) continue;
      // A directory counts by its mode only: its size and time follow what is inside.
      std::string what = std::to_string(st.st_mode);
      if (!S_ISDIR(st.st_mode)) {
        what += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec);
      }
      if (S_ISREG(st.st_mode)) {
        std::ifstream in(full, std::ios::binary);
        what += " " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else if (S_ISLNK(st.st_mode)) {
        what += " -> " + fs::read_symlink(it->path()).string();
      }
      tree[full.substr(root().size() + 1)] = Entry{what};
    }
    return tree;
  }

 private:
  fake::TempDir dir_;
};

inline std::vector<std::string> changes(const Tree& before, const Tree& after) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : after) {
    const auto was = before.find(path);
    if (was == before.end()) {
      out.push_back("+ " + path);
    } else if (!(was->second == entry)) {
      out.push_back("~ " + path);
    }
  }
  for (const auto& [path, entry] : before) {
    if (after.find(path) == after.end()) out.push_back("- " + path);
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.substr(2) < b.substr(2);
  });
  return out;
}

}  // namespace tandro::hostile
