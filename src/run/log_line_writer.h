// Where the end of every file, in either direction, is told: the transfer log writes one
// line for it (its fields are described in driver/transfer_log.h), and a file that did not
// move without a line of its own (refused at its header, unreadable) is booked, for the exit
// code and the closing report. The parts that end files take this narrow interface, since
// the log itself belongs to the driver above them.
#pragma once

#include <cstdint>
#include <string>

namespace tandro {

class LogLineWriter {
 public:
  virtual ~LogLineWriter() = default;
  // `cps` is in full: a fast link passes 65535.
  virtual void write_log_line(char letter, int64_t bytes, int32_t bps, uint32_t cps, uint16_t errors,
                              uint16_t second_counter, uint16_t last_block_length, const std::string& path) = 0;

  enum class Direction { kIncoming, kOutgoing };
  // A file that did not move and has no log line: `name` as shown, `reason` in a few words.
  virtual void note_not_moved(Direction direction, const std::string& name, const std::string& reason) = 0;
  // A file of the send list that the remote skipped because its copy proved identical: the
  // file's line stays 'e', but the file is where it was meant to go and counts as moved.
  virtual void note_remote_holds(const std::string& path) = 0;
  // A notice about the run, not about a file: "! <text>" and CR LF.
  virtual void write_notice(const std::string& text) = 0;
};

}  // namespace tandro
