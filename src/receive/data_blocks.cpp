// The data packet handler: which block a packet is, whether it can be trusted, writing it.
#include <cstdio>
#include <cstring>

#include "receive/incoming.h"
#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/flow_control.h"
#include "link/tick_clock.h"
#include "packet/receiver.h"
#include "packet/send_path.h"
#include "run/options.h"
#include "wire/resize.h"

namespace tandro {

uint32_t Incoming::crc_start(uint8_t code) const {
  if (code == kCodeResize) return resize_crc_start();
  uint32_t start = kCrc32Init;
  if ((code == kCodeDataSet || code == kCodeDataBare) && s_.extensions.on(kExtBoundFrames)) {
    // The plain wire's numbers are 16-bit: after block 65535 comes 0.
    const uint32_t next = state.header.wide ? block_number + 1 : static_cast<uint16_t>(block_number + 1);
    start = bound_crc_start(code, next, incoming_set);
  }
  const std::vector<BlockSegment>& resized = state.header.resized;
  if (is_data_code(code) && state.active && !resized.empty()) {
    start = resized_crc_start(start, resized.back().first, resized.back().size);
  }
  return start;
}

void Incoming::handle_resize(const Frame& frame) {
  if (!s_.extensions.on(kExtResize)) {
    // As for any code the plain wire does not have.
    s_.status.begin_incoming_line();
    s_.screen.print("Bad message code '%d'\r\n", frame.code);
    return;
  }
  if (!frame.good() || !state.active) return;
  const ResizePacket p = ResizePacket::decode(frame.payload.data());
  FileHeader& h = state.header;
  // A wide file keeps its block size (its numbers pass what a resize may renumber).
  if (p.file_number != h.file_number || h.wide || p.first_block > UINT16_MAX || p.block_size < kMinResizeBlock ||
      p.offset > static_cast<uint64_t>(INT64_MAX)) {
    return;
  }
  const auto first = static_cast<uint16_t>(p.first_block);
  // The sender repeats its latest resize until it has seen us take a block after it.
  if (!h.resized.empty() && h.resized.back().first == first && h.resized.back().size == p.block_size) return;
  // Blocks held from n on are of the old layout; the sender resizes only past all it sent,
  // so such a resize cannot be ours to follow.
  for (uint32_t n = first; n <= h.block_count; ++n) {
    if (state.blocks.holds(static_cast<uint16_t>(n))) return;
  }
  if (!h.resize(first, p.block_size, static_cast<int64_t>(p.offset))) return;
  s_.status.begin_incoming_line();
  s_.screen.print("Block size %u from block %u\r\n", p.block_size, first);
}

void Incoming::note_line_trouble() {
  // Bytes dropped between frames, or a frame dropped as over-long, may have been a data
  // packet whose STX was hit: the count of 'E' and 'F' packets can no longer be trusted.
  const PacketReceiver& r = s_.receiver;
  if (r.unexpected_discards != discards_seen_ || r.overlong_frames != overlong_seen_) {
    sequence_uncertain_ = true;
    discards_seen_ = r.unexpected_discards;
    overlong_seen_ = r.overlong_frames;
  }
}

void Incoming::handle_data_packet(const Frame& frame) {
  const uint8_t code = frame.code;
  // A 'D' of a wide file carries a 32-bit number (a file that is not open is no wide file).
  const bool wide = state.active && state.header.wide;
  const uint16_t head = data_head_bytes(code, wide);
  const bool crc_good = frame.crc_good();
  // A frame whose CRC bytes ran out carried nothing to read: a damaged packet of length 0
  // and, for a 'D', of no known block, never one with the numbers of a frame before it.
  uint16_t length = 0;
  DataFields fields;
  if (frame.payload_reached) {
    length = static_cast<uint16_t>(frame.payload.size());
    fields = decode_data_packet(code, frame.payload.data(), length, wide);
  }
  if (code != kCodeData) block_number = wide ? block_number + 1 : static_cast<uint16_t>(block_number + 1);
  state.last_ack = 0;
  note_parity(frame);
  if (!state.active) return;
  note_line_trouble();

  const FileHeader& h = state.header;
  // The block this packet stands for, if it can be trusted.
  uint32_t number = block_number;
  bool intact = crc_good;
  if (code == kCodeData) {
    number = fields.block;
    if (intact && length > head && fields.file_number != h.file_number) {
      batch_number = fields.file_number;
      block_number = number;
      // Whatever this was, the 'E' and 'F' packets after it are not ours to place.
      sequence_uncertain_ = true;
      s_.status.begin_incoming_line();
      s_.screen.print("Bad batch number %u %u\r\n", batch_number, h.file_number);
      if (batch_number > h.file_number) request_restart(7);
      return;
    }
  } else if (sequence_uncertain_ && !s_.extensions.on(kExtBoundFrames)) {
    // On the plain wire nothing shows whether this packet's count still holds. A bound one
    // passes its CRC only under the block number (and, for an 'F', the set) it was sent with.
    intact = false;
  }
  // A data part shorter than its block is the block compressed, between ends that agreed it.
  bool packed = false;
  if (intact) {
    const bool in_file = number >= 1 && number <= h.block_count;
    const int32_t whole = in_file ? head + h.block_length(number) : -1;
    packed = in_file && s_.extensions.on(kExtCompress) && length > head && length < whole;
    intact = in_file && (length == whole || packed) && (code == kCodeDataBare || is_valid_set(fields.set));
  }
  if (!intact) {
    sequence_uncertain_ = true;
    handle_damaged(code, number, length);
    if (code == kCodeData && frame.payload_reached && s_.extensions.on(kExtBoundFrames)) {
      // The 'E' and 'F' packets after a damaged 'D' are counted from the block it was taken
      // for, with the set its head holds: a bound packet passes its CRC only if both are
      // right, so a wrong guess costs nothing that keeping the old count would not.
      block_number = state.last_block;
      if (is_valid_set(fields.set)) incoming_set = fields.set;
    }
    return;
  }

  if (code == kCodeData) {
    batch_number = fields.file_number;
    block_number = number;
    incoming_set = fields.set;
    sequence_uncertain_ = false;
  } else if (code == kCodeDataSet) {
    incoming_set = fields.set;
  }

  const BlockBytes got = take_block_bytes(block_number, fields, packed);
  if (got == BlockBytes::bad) {
    // Intact on the line, but not a block we can decode: asked for again, and a block sent
    // again stands alone.
    handle_damaged(code, block_number, length, "Bad compressed block");
    return;
  }
  if (got == BlockBytes::waiting) {
    wait_for_prefix(block_number);
    return;
  }
  if (take_block(block_number)) take_parked_blocks();
}

Incoming::BlockBytes Incoming::take_block_bytes(uint32_t block, const DataFields& fields, bool packed) {
  const uint16_t length = state.header.block_length(block);
  // A short last block goes out as a whole record; its tail is zeros, never stale bytes.
  std::memset(data_.data(), 0, data_.size());
  if (!packed) {
    std::memcpy(data_.data(), fields.data, length);
    decode_data_block(data_.data(), length, incoming_set);
    history_.store(block, data_.data(), length);
    return BlockBytes::taken;
  }
  std::memcpy(packed_.data(), fields.data, fields.data_length);
  decode_data_block(packed_.data(), fields.data_length, incoming_set);
  if (prefix_on_its_way(block, packed_[0])) {
    parked_.park(block, packed_.data(), fields.data_length);
    return BlockBytes::waiting;
  }
  return decode_block(block, packed_.data(), fields.data_length) ? BlockBytes::taken : BlockBytes::bad;
}

bool Incoming::decode_block(uint32_t block, const uint8_t* payload, size_t size) {
  const uint16_t length = state.header.block_length(block);
  std::memset(data_.data(), 0, data_.size());
  if (!decompressor_.decompress(payload, size, block, history_, data_.data(), length)) {
    std::memset(data_.data(), 0, data_.size());
    return false;
  }
  history_.store(block, data_.data(), length);
  return true;
}

bool Incoming::prefix_on_its_way(uint32_t block, uint8_t count) const {
  if (count > kMaxPrefixBlocks || block <= count || history_.holds(block, count)) return false;
  // A block of the prefix that this end holds but no longer keeps will not come again.
  for (uint32_t n = block - count; n < block; ++n) {
    if (!history_.has(n) && is_received(n)) return false;
  }
  return true;
}

void Incoming::wait_for_prefix(uint32_t block) {
  IncomingFile& f = state;
  if (block > f.highest_seen) f.highest_seen = block;
  f.first_missing = f.blocks.lowest_missing(f.highest_seen);
  char text[48];
  std::snprintf(text, sizeof text, "Waiting for block %u (%u) ", f.first_missing, block);
  s_.status.show_incoming_error(text);
  // The block it waits for is asked for once, as for a block lost before an intact one.
  if (f.first_missing != 0 && f.first_missing != f.last_nak) send_nak(f.first_missing);
}

bool Incoming::take_block(uint32_t block) {
  parked_.drop(block);
  const bool was_received = is_received(block);
  if (!write_block(block, was_received)) return false;
  state.prev_last_block = state.last_block;
  state.last_block = block;
  mark_received(block);
  if (block > state.highest_seen) state.highest_seen = block;
  choose_replies();
  return true;
}

void Incoming::take_parked_blocks() {
  while (const ParkedBlocks::Parked* p = parked_.ready(history_)) {
    const uint32_t block = p->block;
    const bool decoded = decode_block(block, p->bytes, p->size);
    parked_.drop(block);
    if (!state.active) return;
    if (!decoded) {
      handle_damaged(kCodeData, block, 0, "Bad compressed block");
    } else if (!take_block(block)) {
      return;
    }
  }
}

void Incoming::note_parity(const Frame& frame) {
  if (!frame.parity || !frame.crc_good()) return;
  if (frame.repaired != 0) {
    const uint32_t frames = ++s_.totals.rx_repaired_frames;
    s_.totals.rx_repaired_bytes += frame.repaired;
    // The Settings window follows the count at the 1st, 2nd, 4th, 8th ... frame repaired:
    // often at first, seldom in a long noisy run, where a line each time would flood it.
    if ((frames & (frames - 1)) == 0) s_.screen.show_settings();
  }
  repairs_.add(frame.repaired, frame.worst);
  // A report every few frames keeps the sender's parity close to what the line needs, at a
  // cost of some 11 bytes on the line in eight frames.
  constexpr uint16_t kFramesPerReport = 8;
  if (repairs_.frames < kFramesPerReport) return;
  const auto payload = repairs_.encode();
  s_.framing.send_packet(kCodeRepairReport, payload.data(), static_cast<uint16_t>(payload.size()));
  repairs_ = RepairReport{};
}

void Incoming::handle_damaged(uint8_t code, uint32_t presumed, uint16_t got_length, const char* undecodable) {
  IncomingFile& f = state;
  const uint32_t count = f.header.block_count;
  if (presumed >= 1 && presumed <= count && !is_received(presumed)) {
    f.last_block = presumed;
  } else if (f.last_block < count) {
    ++f.last_block;
  }
  const int32_t expected = data_head_bytes(code, f.header.wide) + f.header.block_length(f.last_block);
  if (is_received(f.last_block)) return;
  if (f.last_block > f.highest_seen) f.highest_seen = f.last_block;
  // The lowest block missing, not merely this one: a block lost whole just before this
  // packet is asked for too.
  f.first_missing = f.blocks.lowest_missing(f.highest_seen);

  const int32_t got = got_length;
  const char* kind = got == expected ? "Bad data CRC" : got < expected ? "Dropped bytes" : "Noise burst";
  char text[80];
  if (undecodable != nullptr) {
    std::snprintf(text, sizeof text, "%s (%u) ", undecodable, f.last_block);
  } else {
    std::snprintf(text, sizeof text, "%s %d (%u) ", kind, static_cast<int>(got - expected), f.last_block);
  }
  s_.status.show_incoming_error(text);
  send_nak(f.last_block);
}

bool Incoming::write_block(uint32_t block, bool was_received) {
  IncomingFile& f = state;
  const FileHeader& h = f.header;
  // A resized file's blocks are written as they are, not as records.
  const bool resized = !h.resized.empty();
  // The sender was told of the failure; what is still on its way is neither stored nor
  // answered (another 'K' would be taken by the sender's next file).
  if (f.write_failed) return false;
  // A file stored whole holds every block already.
  if (!f.stored_whole) {
    f.wrote_block = true;
    Status written;
    if (resized) {
      written = f.file.write_at(h.offset_of(block), data_.data(), h.block_length(block));
    } else {
      f.file.seek_record(block - 1);
      written = f.file.write_record(data_.data());
    }
    if (written.failed()) {
      // Buffered records written earlier may be what failed: the file can never be complete.
      storage_failed(block, written);
      return false;
    }
  }

  BatchTotals& t = s_.totals;
  t.rx_file_bytes = h.bytes_through(block);
  t.rx_cps = s_.clock.throughput_cps(t.rx_file_start_tick, t.rx_file_bytes - f.file_skipped_bytes);
  s_.status.begin_incoming_line();
  s_.screen.print("Block %u (%ld bytes) %u cps ", block, static_cast<long>(t.rx_file_bytes), t.rx_cps);
  if (was_received) {
    s_.screen.print("R");
    send_ack(block);
  }
  if (f.first_missing != 0) s_.screen.print("E%u", f.first_missing);
  s_.screen.print("\r");
  if (s_.options.debug_level > 1) {
    s_.status.end_line();
  } else {
    s_.status.show_file_progress(t.rx_file_bytes, h.size, t.rx_cps);
  }
  return true;
}

void Incoming::report_storage_failure(uint32_t block, const Status& status) {
  state.write_failed = true;
  s_.status.begin_incoming_line();
  s_.screen.print("Disk write failure! (%u)\r\n", block);
  s_.status.begin_incoming_line();
  print_with_remote("   '", status.path(), "': ");
  s_.screen.print("%s\r\n", status.reason().c_str());
}

void Incoming::storage_failed(uint32_t block, const Status& status) {
  report_storage_failure(block, status);
  refuse_incoming_file(block);
}

bool Incoming::store_whole_file() {
  IncomingFile& f = state;
  if (f.stored_whole) return true;
  const FileHeader& h = f.header;
  if (f.write_failed || !f.blocks.all_through(h.block_count)) return false;
  // An empty file written over a longer one (-O) is cut to nothing; it has no data to sync.
  if (h.size == 0) f.file.set_length(0);
  const Status stored = f.file.close_stamped(h.size, h.time, h.date, h.size != 0);
  if (stored.failed()) {
    // What reached the disk in sequence from block 1, if anything: the refusal books the
    // rest as not coming.
    const uint32_t on_disk = std::min<uint32_t>(f.file.first_unstored(), h.block_count - 1u);
    storage_failed(on_disk + 1, stored);
    return false;
  }
  f.stored_whole = true;
  return true;
}

}  // namespace tandro
