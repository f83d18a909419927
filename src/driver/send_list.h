// The send list: every file named on the command line, directly, with wildcards or in "@"
// list files, in the order found, with their count and total size.
//
// A word that begins with "@" names a list file: one command-line word per line (lines of
// up to 80 characters taken unchanged; longer ones go on as lines of their own), where an
// empty line or one beginning with "-" adds nothing and one beginning with "@" names a
// further list, read completely at that point. Lists nested deeper than kMaxListDepth are
// not read, with a message.
//
// Any other word is a file pattern. With the wildcards "*" or "?" it is expanded by glob(3)
// and the matches are taken in byte order of their paths; a wildcard matches neither a name
// that begins with "." nor anything but a regular file (a symbolic link counts as what it
// points to). A word without those wildcards names one file and is taken as it is, when it
// is a regular file. Paths keep their case and are kept as the pattern gave them, relative
// paths relative to the session's current directory. Each match adds an entry, 1 to
// tx_file_count and its size to tx_batch_bytes (which stops at INT32_MAX); the count stops
// at 65535 with a message. Nothing is added once exit_code is non-zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandro {

class Session;

// Nested list files stop at this depth.
inline constexpr int kMaxListDepth = 8;
// And the send list reads at most this many list files in all.
inline constexpr int kMaxListFiles = 64;
// The most files one send list holds (tx_file_count is 16-bit).
inline constexpr uint16_t kMaxSendFiles = 65535;

// The directory part of a path, up to and including its last "/" ("dir/" of "dir/a.zip"),
// or empty when there is none; and its name part, the rest ("a.zip"). Case and length are
// kept.
std::string dir_part(const std::string& path);
std::string name_part(const std::string& path);

struct SendEntry {
  std::string path;  // as it will be opened
};

class SendList {
 public:
  explicit SendList(Session& session) : s_(session) {}

  // words[0] is the program's path; every later word that does not begin with "-" is added.
  void build_send_list(const std::vector<std::string>& words);
  // Adds every file named by one command-line word or one list line.
  void add_send_pattern(const std::string& text);

  std::vector<SendEntry> entries;

 private:
  void read_list_file(const std::string& name);
  // Adds one file found; false once the list is full.
  bool add_file(const std::string& path, int64_t size);
  // The matches of a wildcard pattern, with their sizes, in order.
  std::vector<std::pair<std::string, int64_t>> expand(const std::string& pattern);

  Session& s_;
  int lists_read_ = 0;       // list files read in this run
  int depth_ = 0;            // list files being read, one inside the other
  bool full_reported_ = false;
};

}  // namespace tandro
