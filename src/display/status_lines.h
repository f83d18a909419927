// The lines the transfer logic shows: the start of a status line for each direction,
// numbered error lines, warnings, the command-line echo, file lines, progress bars and the
// batch status line with its time estimate.
//
// In full screen each kind of line goes to its window; in line mode both directions share
// one line, the incoming side in columns 1 to 39 and the outgoing side from column 40.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandro {

class Session;

// Seconds as "H:MM:SS min", "MM:SS minutes" or "S seconds".
std::string format_duration(uint16_t seconds);

class StatusLines {
 public:
  explicit StatusLines(Session& session) : s_(session) {}

  void begin_incoming_line();
  void begin_outgoing_line();
  void end_line();
  void show_incoming_error(const std::string& text);
  void show_outgoing_error(const std::string& text, uint16_t number);
  void show_warning(const std::string& text);
  void show_command_line(const std::vector<std::string>& words);
  void show_file_line(const char* label, const std::string& path, uint16_t blocks, int32_t size);
  void draw_progress_bar(int32_t done, int32_t total, uint16_t rate, int width, const char* suffix);
  void show_file_progress(int32_t done, int32_t total, uint16_t rate);
  void show_batch_status();

 private:
  Session& s_;
};

}  // namespace tandro
