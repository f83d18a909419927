#include "transmit/block_coder.h"

#include "display/batch_totals.h"
#include "display/screen.h"
#include "display/status_lines.h"
#include "link/tick_clock.h"
#include "packet/send_path.h"
#include "run/options.h"
#include "transmit/outgoing.h"

namespace tandro {

int BlockCoder::send_data_block(uint16_t block, bool again) {
  const FileHeader& header = s_.outgoing.header;
  const uint16_t length = header.block_length(block);
  BufferedFile& file = s_.outgoing.file;
  // A record never exceeds the area: block sizes above 4096 are refused long before this.
  const bool fits = file.record_size() <= kMaxBlockSize && length <= file.record_size();
  bool read = false;
  if (fits) {
    file.seek_record(static_cast<uint16_t>(block - 1));
    read = file.read_record(area.data() + kDataHeadD).ok();
  }
  if (!read) {
    s_.status.begin_outgoing_line();
    s_.screen.print("Read failure at %u\r\n", block);
    return 1;
  }
  const Options& o = s_.options;
  const DataPacket packet = encode_data_packet(state, area.data(), header.file_number, block, length,
                                               o.code_substitution != 0, o.minimal_blocks != 0, again);
  if (block == 1) s_.totals.tx_file_start_tick = s_.clock.ticks_now();
  // Between ends that agreed it, an 'E' or 'F' is bound to its block by its CRC.
  const bool bound = packet.code != kCodeData && s_.extensions.on(kExtBoundFrames);
  s_.framing.send_packet(packet.code, area.data() + packet.offset, static_cast<uint16_t>(packet.length),
                         bound ? bound_crc_start(packet.code, block, state.set) : kCrc32Init);
  return 0;
}

}  // namespace tandro
