#include "transmit/block_coder.h"

#include <algorithm>
#include <cstring>

#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/tick_clock.h"
#include "packet/send_path.h"
#include "run/options.h"
#include "transmit/outgoing.h"
#include "wire/resize.h"

namespace tandro {

int BlockCoder::send_data_block(uint32_t block, bool again) {
  const FileHeader& header = s_.outgoing.header;
  const uint16_t length = header.block_length(block);
  BufferedFile& file = s_.outgoing.file;
  bool read = false;
  if (!header.resized.empty()) {
    // Blocks of a resized file are no records of one size: each is read where it lies.
    read = length <= kMaxBlockSize && file.read_at(header.offset_of(block), area.data() + kDataHeadD, length).ok();
  } else if (file.record_size() <= kMaxBlockSize && length <= file.record_size()) {
    // A record never exceeds the area: block sizes above 4096 are refused long before this.
    file.seek_record(block - 1);
    read = file.read_record(area.data() + kDataHeadD).ok();
  }
  if (!read) {
    s_.status.begin_outgoing_line();
    s_.screen.print("Read failure at %u\r\n", block);
    return 1;
  }
  const Options& o = s_.options;
  const uint16_t sent_length = s_.extensions.on(kExtCompress) ? compress_block(block, length, again) : length;
  last_packed = sent_length != length;
  const DataPacket packet = encode_data_packet(state, area.data(), header.file_number, block, sent_length,
                                               o.code_substitution != 0, minimal_blocks(), again);
  if (block == 1) s_.totals.tx_file_start_tick = s_.clock.ticks_now();
  if (announce_resize && !header.resized.empty()) {
    const BlockSegment& latest = header.resized.back();
    const ResizePacket resize{header.file_number, latest.first, latest.size, static_cast<uint64_t>(latest.offset)};
    const auto bytes = resize.encode();
    s_.framing.send_packet(kCodeResize, bytes.data(), static_cast<uint16_t>(bytes.size()), resize_crc_start());
  }
  // Between ends that agreed it, an 'E' or 'F' is bound to its block by its CRC.
  const bool bound = packet.code != kCodeData && s_.extensions.on(kExtBoundFrames);
  uint32_t crc_start = bound ? bound_crc_start(packet.code, block, state.set) : kCrc32Init;
  if (!header.resized.empty()) {
    // Once resized, every data packet is bound to the latest segment (wire/resize.h).
    const BlockSegment& latest = header.resized.back();
    crc_start = resized_crc_start(crc_start, latest.first, latest.size);
  }
  const uint8_t* payload = area.data() + packet.offset;
  auto payload_length = static_cast<uint16_t>(packet.length);
  if (header.wide && packet.code == kCodeData) {
    // A wide file's 'D' carries its number in 32 bits.
    payload_length = static_cast<uint16_t>(widen_data_packet(area.data(), payload_length, block, wide_area.data()));
    payload = wide_area.data();
  }
  const std::optional<size_t> level =
      fec_codec != nullptr && s_.extensions.on(kExtFec) ? fec.level() : std::optional<size_t>{};
  fec.sent(size_t{o.crc_bytes} + payload_length, level.has_value());
  const uint8_t parity = level ? kFecParity[*level] : 0;
  if (parity != s_.totals.tx_parity) {
    s_.totals.tx_parity = parity;
    s_.totals.tx_parity_most = std::max(s_.totals.tx_parity_most, parity);
    s_.screen.show_settings();
  }
  if (level) {
    s_.framing.send_packet_with_parity(packet.code, payload, payload_length, crc_start, *fec_codec, *level);
  } else {
    s_.framing.send_packet(packet.code, payload, payload_length, crc_start);
  }
  return 0;
}

bool BlockCoder::minimal_blocks() const {
  // Once the short frames are bound to their blocks, they are safe enough to be the default
  // while the line is clean (see minimal_by_default).
  const Options& o = s_.options;
  return o.minimal_blocks != 0 || (s_.extensions.on(kExtBoundFrames) && o.full_blocks == 0 && minimal_by_default);
}

uint16_t BlockCoder::compress_block(uint32_t block, uint16_t length, bool again) {
  uint8_t* data = area.data() + kDataHeadD;
  if (untried_ > 0) {
    --untried_;
    history_.store(block, data, length);
    return length;
  }
  const uint8_t prefix_blocks = again ? 0 : history_.held_before(block);
  const std::vector<uint8_t>& packed = compressor_.compress(data, length, block, prefix_blocks, history_);
  history_.store(block, data, length);
  if (packed.empty()) return missed(length);

  // Each form coded on a copy of the area and of the coding state, as it would go.
  const Options& o = s_.options;
  const uint8_t file_number = s_.outgoing.header.file_number;
  auto line_cost = [&](const uint8_t* bytes, uint16_t count) {
    BlockCodingState trial_state = state;
    trial_ = area;
    std::memcpy(trial_.data() + kDataHeadD, bytes, count);
    const DataPacket p = encode_data_packet(trial_state, trial_.data(), file_number, block, count,
                                            o.code_substitution != 0, minimal_blocks(), again);
    return line_bytes(trial_.data() + p.offset, p.length);
  };
  const auto packed_length = static_cast<uint16_t>(packed.size());
  if (line_cost(packed.data(), packed_length) >= line_cost(data, length)) return missed(length);
  std::memcpy(data, packed.data(), packed_length);
  misses_ = 0;
  return packed_length;
}

uint16_t BlockCoder::missed(uint16_t length) {
  if (misses_ < kMaxMisses) ++misses_;
  untried_ = static_cast<uint8_t>((1u << misses_) - 1);
  return length;
}

}  // namespace tandro
