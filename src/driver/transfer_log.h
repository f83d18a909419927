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
// outgoing ones.
//
// The log is opened, written and closed for every line, so it is whole even when the run is
// cut off. The line goes at the end of the file, except that a Control-Z end-of-file mark in
// its last 128 bytes is overwritten (the line starts where the mark was; nothing is cut).
// Only a regular file is written. The log never stops a transfer: a line that cannot be
// written is lost without a word. A relative log path is taken from the session's current
// directory.
#pragma once

#include <cstdint>
#include <string>

#include "run/log_line_writer.h"

namespace tandro {

class Session;

// The text of one line, CR LF included. Control characters in the path (CR, LF, Control-Z
// and the rest) are written as "_" so that one file is always one line.
std::string format_log_line(char letter, int32_t bytes, int32_t bps, uint16_t cps, uint16_t errors,
                            uint16_t second_counter, uint16_t last_block_length, const std::string& path,
                            int16_t exit_code);

class TransferLog : public LogLineWriter {
 public:
  explicit TransferLog(Session& session) : s_(session) {}

  void write_log_line(char letter, int32_t bytes, int32_t bps, uint16_t cps, uint16_t errors,
                      uint16_t second_counter, uint16_t last_block_length, const std::string& path) override;

 private:
  Session& s_;
};

}  // namespace tandro
