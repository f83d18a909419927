#include "display/status_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>


namespace tandro {
namespace {

// The batch counters are 32-bit and the display must not trip over a sum that leaves the
// range (a skip count larger than what moved, a batch near 2 GiB): they wrap as the 32-bit
// registers they describe would.
// The totals are held within 48 bits (add_bytes), so sums and differences of two cannot
// overflow.
int64_t add64(int64_t a, int64_t b) { return a + b; }
int64_t sub64(int64_t a, int64_t b) { return a - b; }

// Error lines are cut to this many characters.
constexpr size_t kIncomingErrorMax = 45;
// Where the outgoing half of a shared line starts in line mode.
constexpr int kOutgoingColumn = 40;

}  // namespace

std::string format_duration(uint16_t seconds) {
  const unsigned hours = seconds / 3600u;
  const unsigned minutes = (seconds % 3600u) / 60u;
  const unsigned rest = seconds % 60u;
  char text[30];
  if (hours != 0) {
    snprintf(text, sizeof text, "%u:%02u:%02u min", hours, minutes, rest);
  } else if (minutes != 0) {
    snprintf(text, sizeof text, "%02u:%02u minutes", minutes, rest);
  } else {
    snprintf(text, sizeof text, "%u seconds", rest);
  }
  return text;
}

void StatusLines::begin_incoming_line() {
  Screen& screen = screen_;
  if (screen.full_screen()) {
    screen.select_window(Window::kIncomingFiles);
    screen.clear_to_eol();
    return;
  }
  if (totals_.tx_file_count != 0) {
    // Blank the incoming half and keep the outgoing half of the shared line.
    screen.print("\r%39s\r", "");
    return;
  }
  screen.put("\r");
  screen.clear_to_eol();
}

void StatusLines::begin_outgoing_line() {
  Screen& screen = screen_;
  const bool scrolling_debug = options_.debug_level > 1;
  if (screen.full_screen()) {
    screen.select_window(Window::kOutgoingFiles);
    if (scrolling_debug) screen.put("\r\n");
    screen.clear_to_eol();
    return;
  }
  if (scrolling_debug) screen.put("\r\n");
  if (totals_.rx_file_count != 0) {
    screen.go_to(kOutgoingColumn, screen.row());
  } else {
    screen.put("\r");
  }
  screen.clear_to_eol();
}

void StatusLines::end_line() { screen_.put("\r\n"); }

void StatusLines::show_incoming_error(const std::string& text) {
  Screen& screen = screen_;
  screen.select_window(Window::kIncomingFiles);
  uint16_t& count = totals_.rx_error_count;
  if (count != 0 && screen.full_screen()) screen.go_to(1, screen.row() - 1);
  ++count;
  char buffer[80];
  snprintf(buffer, sizeof buffer, "Error %d: %s", static_cast<int>(count), text.c_str());
  std::string line(buffer, std::min(strlen(buffer), kIncomingErrorMax));
  line += "\r\n";
  begin_incoming_line();
  screen.put(line);
}

void StatusLines::show_outgoing_error(const std::string& text, uint32_t number) {
  Screen& screen = screen_;
  screen.select_window(Window::kOutgoingFiles);
  uint16_t& count = totals_.tx_error_count;
  if (count != 0 && screen.full_screen()) screen.go_to(1, screen.row() - 1);
  ++count;
  begin_outgoing_line();
  screen.print("Error %d: %s %u\r\n", static_cast<int>(count), text.c_str(), static_cast<unsigned>(number));
}

void StatusLines::show_warning(const std::string& text) {
  Screen& screen = screen_;
  screen.select_top_window();
  screen.print("\r\nWARNING: %s", text.c_str());
  if (!screen.full_screen()) screen.put("\r\n");
}

void StatusLines::show_command_line(const std::vector<std::string>& words) {
  Screen& screen = screen_;
  screen.select_top_window();
  screen.put("\r\nCommand line:");
  for (size_t i = 1; i < words.size(); ++i) {
    screen.put(" ");
    // The words may have been put together by a calling program from what a caller typed.
    screen.put_remote_line(words[i]);
  }
  if (!screen.full_screen()) screen.put("\r\n");
}

void StatusLines::show_file_line(const char* label, const std::string& path, uint32_t blocks, int64_t size) {
  Screen& screen = screen_;
  char counts[64];
  snprintf(counts, sizeof counts, " (%u blocks, %ld bytes)", static_cast<unsigned>(blocks), static_cast<long>(size));
  const std::string shown = make_printable_line(path);
  if (!screen.full_screen()) {
    screen.put("\r\n");
    screen.put(label);
    screen.put(" file: ");
    screen.put(shown);
    screen.put(counts);
    screen.put("\r\n");
    return;
  }
  const size_t n = strlen(counts) + shown.size();
  screen.put(shown);
  if (n > static_cast<size_t>(kFileBarWidth)) {
    screen.put("\r\n  ");
    screen.put(counts);
    screen.put("\r\n");
    return;
  }
  screen.put(counts);
  // At exactly 46 characters the text area is full and the cursor already on the next row.
  if (n < static_cast<size_t>(kFileBarWidth)) screen.put("\r\n");
}

void StatusLines::draw_progress_bar(int64_t done, int64_t total, uint32_t rate, int width, const char* suffix) {
  Screen& screen = screen_;
  if (!screen.full_screen()) return;
  screen.put("\r\n");
  uint16_t seconds = 0;
  if (rate != 0) {
    // Signed division by the rate as a 32-bit signed number, as the estimate has always
    // used; the result is cut to 16 bits.
    seconds = static_cast<uint16_t>(sub64(total, done) / static_cast<int32_t>(rate) + 1);
  }
  if (total > 0 && seconds != 0) {
    const std::string text = " " + format_duration(seconds) + suffix;
    const int bar_length = std::max(width - (static_cast<int>(text.size()) + 1), 0);
    // done x length can exceed 32 bits for files above 47 MB: take it in 64 and keep the
    // bar inside its columns whatever the counts say.
    const int64_t filled = std::clamp<int64_t>(done * bar_length / total, 0, bar_length);
    std::string bar(static_cast<size_t>(filled), '\xDB');
    bar.append(static_cast<size_t>(bar_length - filled), '\xB0');
    screen.set_attribute(static_cast<uint8_t>(options_.colour_graph));
    screen.put(bar);
    screen.set_attribute(static_cast<uint8_t>(options_.colour_window));
    screen.put(text);
  }
  screen.clear_to_eol();
  screen.go_to(1, screen.row() - 1);
}

void StatusLines::show_file_progress(int64_t done, int64_t total, uint32_t rate) {
  draw_progress_bar(done, total, rate, kFileBarWidth, "");
  show_batch_status();
}

void StatusLines::show_batch_status() {
  BatchTotals& t = totals_;
  if (t.rx_file_start_tick == 0 && t.tx_file_start_tick == 0) return;
  if (t.batch_start_tick == 0) {
    if (t.tx_file_start_tick != 0) {
      t.batch_start_tick = t.tx_file_start_tick;
      if (t.rx_file_start_tick != 0 &&
          static_cast<int32_t>(t.rx_file_start_tick) < static_cast<int32_t>(t.tx_file_start_tick)) {
        t.batch_start_tick = t.rx_file_start_tick;
      }
    } else {
      t.batch_start_tick = t.rx_file_start_tick;
    }
  }
  Screen& screen = screen_;
  if (!screen.full_screen()) return;

  const int64_t out_done = sub64(add64(t.tx_done_bytes, t.tx_file_bytes), t.tx_skipped_bytes);
  const int64_t in_done = sub64(add64(t.rx_done_bytes, t.rx_file_bytes), t.rx_skipped_bytes);
  // A remote can send more than its ready packet announced, and files turned down count as
  // skipped against that announcement: a total is never shown below what is already done.
  const int64_t out_total = std::max(sub64(t.tx_batch_bytes, t.tx_skipped_bytes), out_done);
  const int64_t in_total = std::max(sub64(t.rx_batch_bytes, t.rx_skipped_bytes), in_done);
  const uint32_t batch_rate = clock_.throughput_cps(t.batch_start_tick, add64(out_done, in_done));

  const Window remembered = screen.current();
  screen.select_window(Window::kBatchStatus);
  // With -T the Batch Status window is never entered: the line then goes where output
  // stands rather than over the top of the screen.
  if (screen.current() == Window::kBatchStatus) screen.go_to(1, 1);
  const auto elapsed =
      static_cast<int32_t>(static_cast<int64_t>(clock_.ticks_since(t.batch_start_tick)) * 10 / kTicksPer10Seconds);
  screen.print("Total %ld bytes (of %ld) in %s, thruput %u cps.", static_cast<long>(add64(out_done, in_done)),
               static_cast<long>(add64(out_total, in_total)), format_duration(static_cast<uint16_t>(elapsed)).c_str(),
               static_cast<unsigned>(batch_rate));
  screen.clear_to_eol();

  int64_t done = in_done;
  int64_t total = in_total;
  uint32_t rate = t.rx_cps != 0 ? t.rx_cps : batch_rate;
  if (sub64(out_total, out_done) > sub64(in_total, in_done)) {
    done = out_done;
    total = out_total;
    rate = t.tx_cps != 0 ? t.tx_cps : batch_rate;
  }
  draw_progress_bar(done, total, rate, kBatchBarWidth, " remaining");
  if (remembered != Window::kNone) screen.select_window(remembered);
}

}  // namespace tandro
