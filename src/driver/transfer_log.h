// The transfer log: one line per file that ends, in either direction, for the programs that
// run us (bulletin-board systems parse it).
//
// A line is nine blank-separated fields,
//
//   letter bytes(%6ld) speed(%5ld) "bps" cps(%4u) "cps" errors(%3u) "errors" 0(%5u)
//   last-block-length(%4u) path 0
//
// followed by " <exit code>" when the exit code is not 0, and always by CR LF. Letters: H, E,
// L for incoming files (complete, incomplete, incomplete with the carrier lost), h, e, l for
// outgoing ones. A line that starts with "!" is a notice about the run, not about a file
// (verification turned off); it has no fields.
//
// The log is opened, written and closed for every line, so it is whole even when the run is
// cut off. The line goes at the end of the file, except that a Control-Z end-of-file mark in
// its last 128 bytes is overwritten (the line starts where the mark was; nothing is cut).
// Only a regular file is written. The log never stops a transfer: a line that cannot be
// written whole is taken back (when it went at the end) and lost, with a warning on the
// screen at the first line lost after one that was written. A relative log path is taken
// from the session's current directory.
//
// The log also keeps the run's account of the files that did not move, in either direction
// (refused, unreadable, incomplete), whether or not a log file is named: the exit code and
// the closing report on standard error are drawn from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/log_line_writer.h"

namespace tandro {

class Session;

// The text of one line, CR LF included. Control characters in the path (CR, LF, Control-Z
// and the rest) are written as "_" so that one file is always one line.
std::string format_log_line(char letter, int64_t bytes, int32_t bps, uint32_t cps, uint16_t errors,
                            uint16_t second_counter, uint16_t last_block_length, const std::string& path,
                            int16_t exit_code);

class TransferLog : public LogLineWriter {
 public:
  explicit TransferLog(Session& session) : s_(session) {}

  void write_log_line(char letter, int64_t bytes, int32_t bps, uint32_t cps, uint16_t errors,
                      uint16_t second_counter, uint16_t last_block_length, const std::string& path) override;
  void write_notice(const std::string& text) override;

  struct NotMoved {
    Direction direction;
    std::string name;
    std::string reason;
  };
  // A file that did not move and has no log line of its own (a file of the send list that
  // cannot be read, an incoming file refused at its header).
  void note_not_moved(Direction direction, const std::string& name, const std::string& reason) override;
  void note_remote_holds(const std::string& path) override;
  const std::vector<NotMoved>& not_moved() const { return not_moved_; }
  // One line per file that did not move, "tandro: not sent: NAME (REASON)", LF-ended.
  std::string not_moved_report() const;

 private:
  void append_line(const std::string& line);
  Session& s_;
  std::vector<NotMoved> not_moved_;
  bool log_failing_ = false;  // the last line could not be written
};

}  // namespace tandro
