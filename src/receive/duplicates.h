// The duplicate upload check: before an incoming file is created, make sure it overwrites
// nothing and, when a duplicate list is named (-NO), that it is not already held elsewhere.
//
// With -O nothing is checked at all. Otherwise a file that exists under its local path is a
// duplicate, and so is one that the duplicate list knows. The list is a text file read
// afresh for every incoming file, line by line (at most 80 characters a line, CR dropped, LF
// ending a line, Control-Z or the end of the file ending the list). Each line is one of:
//
//   directory line  starts with "/"; or, as DOS-era lists write them, starts with "\" or has
//                   ":" as its second character. The text up to its first blank or control
//                   character names a directory; the incoming name is looked for in it
//                   (directory + "/" + name, one trailing "/" or "\" of the line dropped
//                   first). A relative directory is taken from the current directory.
//   skipped line    any other line whose third character is "/" (a date such as 12/31/99
//                   heading a file list).
//   name line       anything else: a file name at the start of the line, ended by the end
//                   of the line, a blank or a control character (a file list with
//                   descriptions). It matches the incoming name byte for byte, case counts.
//
// A "/" at the start is taken as a directory before the third-character rule, since a Linux
// path such as "/a/files" would otherwise read as a date. The search stops at the first
// match. A list that cannot be opened is reported each time ("Can't open dupelist") and lets
// the file through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/buffered_file.h"

namespace tandro {

class Environment;
class FileSystem;
struct Options;
struct RunContext;
class Screen;
class StatusLines;

// The longest line of the list that is read as one line.
inline constexpr uint16_t kDupelistLineMax = 80;

enum class DupelistLine : uint8_t { kSkipped, kDirectory, kName };

// What kind of line `line` is.
DupelistLine classify_dupelist_line(std::string_view line);
// For a directory line: the path at which `name` would be held.
std::string dupelist_directory_path(std::string_view line, std::string_view name);
// For a name line: true when it names `name`.
bool dupelist_names(std::string_view line, std::string_view name);

class Duplicates {
 public:
  // The parts the duplicate check uses.
  struct Parts {
    const Options& options;
    const RunContext& run_context;  // the buffer budget
    const FileContext& file_context;
    FileSystem& files;
    Environment& environment;  // the current directory
    Screen& screen;
    StatusLines& status;
  };

  explicit Duplicates(const Parts& parts) : list_(parts.file_context), s_(parts) {}

  // path is the local path the incoming file would get, name its file name. Returns
  // nothing when the file may be received, else the text for the refusal message: path
  // itself when the file exists there, the path built from a matching directory line, or a
  // matching name line as read.
  std::optional<std::string> check_duplicate(const std::string& path, const std::string& name);

 private:
  // True when something (a file, a directory, even a dangling symbolic link) is there.
  bool exists(const std::string& path);
  std::optional<std::string> search_list(const std::string& name);

  BufferedFile list_;
  Parts s_;
};

}  // namespace tandro
