#include "receive/completion.h"

#include <algorithm>

#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/flow_control.h"
#include "link/link_watch.h"
#include "link/tick_clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "receive/incoming.h"
#include "run/exit_code.h"
#include "run/log_line_writer.h"
#include "run/options.h"
#include "wire/legacy_name.h"

namespace tandro {

void Completion::close_incoming_file() {
  IncomingFile& f = s_.incoming.state;
  if (!f.active) return;
  BatchTotals& t = s_.totals;
  const FileHeader& h = f.header;
  if (t.rx_cps == 0) t.rx_cps = s_.clock.throughput_cps(t.rx_file_start_tick, h.size - f.file_skipped_bytes);

  // Every block must be held, by the exact bitmap: the classic test (last block held, no gap
  // open) can pass with a hole in the file.
  bool complete = f.stored_whole || (!f.write_failed && f.first_missing == 0 && f.blocks.all_through(h.block_count));
  if (complete && !f.stored_whole) {
    // A file whose last block was never acknowledged: empty, found identical, or ended by
    // its sender without waiting. It counts as received only once it is on the disk too.
    // An empty file written over a longer one (-O) is cut to nothing; any other size is
    // cut by the stamped close. An empty file has no data to sync, and its sender has
    // counted it delivered already: nothing answers the header of an empty file.
    if (h.size == 0) f.file.set_length(0);
    const Status stored = f.file.close_stamped(h.size, h.time, h.date, h.size != 0);
    if (stored.failed()) {
      // Told here only: the sender has ended the file, and a 'K' now would skip its next.
      s_.incoming.report_storage_failure(h.block_count, stored);
      complete = false;
    }
  } else if (!complete && f.file.is_open() && !f.write_failed && f.file.flush_buffer().failed()) {
    // What a kept partial holds must be on the disk; this flush may have left less.
    f.write_failed = true;
  }
  const std::string path = f.file.name();
  uint32_t good_blocks;
  char letter;
  if (!complete) {
    s_.flow.begin_disk_io(kDiskDropBegin);
    // A file that was there before and that this attempt never wrote to is not a partial
    // of ours: deleting it would lose what it held (a file received whole and announced
    // again, a copy kept for resuming).
    const bool untouched = f.existed_before && !f.wrote_block;
    bool keep = s_.options.keep_partial || untouched;
    // Only the unbroken run from block 1 is good, whatever the rules recorded; after a
    // failure to store, only what reached the disk of it.
    uint32_t held = f.blocks.run_from_start();
    if (f.write_failed && !untouched) {
      held = std::min<uint32_t>(held, f.file.first_unstored());
      // A kept partial holds only blocks that are on the disk: cut to them and synced, or
      // not kept at all.
      keep = keep && held != 0 && f.file.keep_first(h.bytes_through(held)).ok();
    }
    f.file.close_buffered();
    if (!keep) s_.files.unlink(resolve_path(s_.environment, path));
    s_.flow.end_disk_io(kDiskDropEnd);
    s_.status.begin_incoming_line();
    s_.screen.put_remote_line(legacy_display(s_.incoming.header_name()));
    s_.screen.print(" was incomplete! (%u %u)\r\n", f.last_block, f.first_missing);
    good_blocks = f.first_missing != 0 ? f.first_missing - 1 : f.last_block;
    if (good_blocks > held) good_blocks = held;
    f.last_block = 0;
    letter = 'E';
    if (s_.exit_code.value() != 0) {
      s_.status.begin_incoming_line();
      s_.screen.print("Transfer aborted!\r\n");
    }
    if (s_.watch.carrier_lost()) letter = 'L';
  } else {
    good_blocks = h.block_count;
    letter = 'H';
    if (f.file_skipped_bytes != h.size) {
      s_.status.begin_incoming_line();
      s_.screen.print("File %d received OK, %u cps, %s.\r\n", h.file_number, t.rx_cps,
                      format_duration(static_cast<uint16_t>(s_.clock.ticks_since(t.rx_file_start_tick) * 10 /
                                                            static_cast<int32_t>(kTicksPer10Seconds)))
                          .c_str());
    }
    ++files_received;
    f.last_block = 0;
  }
  f.active = false;

  t.rx_file_bytes = h.bytes_through(good_blocks);
  const uint16_t last_length = !h.resized.empty() ? h.block_length(h.block_count)
                               : static_cast<uint16_t>(h.block_size == 0 ? 0 : h.size % h.block_size);
  const uint32_t log_cps = s_.clock.log_cps(t.rx_file_start_tick, t.rx_file_bytes - f.file_skipped_bytes, t.rx_cps);
  s_.log.write_log_line(letter, t.rx_file_bytes, s_.options.effective_speed, log_cps, f.reply_errors, 0,
                        last_length != 0 ? last_length : h.block_size, path);
  // What a refusal already booked as skipped is not booked again.
  const int64_t unbooked = static_cast<int64_t>(h.size) - t.rx_file_bytes - f.refusal_booked;
  if (unbooked > 0) add_bytes(t.rx_skipped_bytes, unbooked);
  add_bytes(t.rx_done_bytes, h.size);
  t.rx_file_bytes = 0;
  s_.status.show_batch_status();
}

void Completion::handle_close(const Frame& frame) {
  if (frame.good()) close_incoming_file();
}

bool Completion::handle_skip(const Frame& frame) { return frame.good(); }

bool Completion::handle_restart(const Frame& frame) { return frame.good(); }

void Completion::handle_end_batch(const Frame& frame) {
  if (!frame.good()) return;
  remote_batch_done = true;
  s_.status.begin_incoming_line();
  s_.screen.print("%d file%s received.\r\n", files_received, files_received == 1 ? "" : "s");
}

}  // namespace tandro
