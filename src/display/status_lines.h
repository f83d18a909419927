// The lines the transfer logic shows: the start of a status line for each direction,
// numbered error lines, warnings, the command-line echo, file lines, progress bars and the
// batch status line with its time estimate.
//
// In full screen each kind of line goes to its window: incoming lines to InComing Files,
// outgoing ones to OutGoing Files, warnings and the command line to Top, the batch line and
// its bar to Batch Status. Error lines are numbered per file (the counters live in
// BatchTotals and are reset by the transfer code for each file) and in full screen each
// replaces the one before. A progress bar is drawn on the row below the cursor, which then
// stays where it was, so the bar sits under the line it belongs to.
//
// In line mode both directions share one console line, the incoming side in columns 1 to 39
// and the outgoing side from column 40; no bars are drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/batch_totals.h"
#include "display/screen.h"
#include "link/tick_clock.h"
#include "run/options.h"

namespace tandro {

// Width of the text area of the file windows and of the Batch Status window.
inline constexpr int kFileBarWidth = 46;
inline constexpr int kBatchBarWidth = 77;

// Seconds as "H:MM:SS min", "MM:SS minutes" or "S seconds".
std::string format_duration(uint16_t seconds);

class StatusLines {
 public:
  StatusLines(const Options& options, BatchTotals& totals, Screen& screen, TickClock& clock)
      : options_(options), totals_(totals), screen_(screen), clock_(clock) {}

  // Prepare the place of the next incoming- or outgoing-side line; callers print it right
  // after.
  void begin_incoming_line();
  void begin_outgoing_line();
  // "\r\n".
  void end_line();
  // "Error %d: %s", cut to 45 characters; the next incoming-side error replaces it.
  void show_incoming_error(const std::string& text);
  // "Error %d: %s %u" with a block number; the next outgoing-side error replaces it.
  void show_outgoing_error(const std::string& text, uint32_t number);
  // "WARNING: %s" in the Top window.
  void show_warning(const std::string& text);
  // "Command line:" and the words after the program's own path (words[0]).
  void show_command_line(const std::vector<std::string>& words);
  // "<label> file: <path> (%u blocks, %ld bytes)"; the path may come from the remote and is
  // shown on one line whatever it holds. In full screen a path and its counts that do not
  // fit the 46-column text area together go on two lines.
  void show_file_line(const char* label, const std::string& path, uint32_t blocks, int64_t size);
  // A bar of width - 1 columns with the time left at `rate` cps on the row below the
  // cursor; the row is only cleared when there is nothing to estimate. Full screen only.
  void draw_progress_bar(int64_t done, int64_t total, uint32_t rate, int width, const char* suffix);
  // The per-file bar, then the batch status.
  void show_file_progress(int64_t done, int64_t total, uint32_t rate);
  // Fixes the batch start tick once either direction has started; in full screen, the
  // "Total ..." line and the bar of the direction with more bytes left.
  void show_batch_status();

 private:
  const Options& options_;
  BatchTotals& totals_;
  Screen& screen_;
  TickClock& clock_;
};

}  // namespace tandro
