/*
 * Reads a run of blocks of the outgoing file one at a time through the coder's packet area,
 * gathers their CRCs and sends them in one packet.
 */
#include "transmit/verify.h"

#include "display/screen.h"
#include "display/status_lines.h"
#include "packet/send_path.h"
#include "transmit/block_coder.h"
#include "transmit/outgoing.h"
#include "wire/crc32.h"
#include "wire/verify_packet.h"

namespace tandro {

bool VerifySender::send_verify_batch(uint32_t first) {
  const FileHeader& h = s_.outgoing.header;
  if (first == 0 || first > h.block_count) return true;
  uint32_t count = h.block_count - first + 1;
  // In a file of 250 blocks, 101 leaves 150, cut to 100, and 201 leaves 50.
  if (count > kVerifyMaxCrcs) count = kVerifyMaxCrcs;

  s_.status.begin_outgoing_line();
  s_.screen.print("Verify blocks %u", first);
  if (count > 1) s_.screen.print(" to %u", static_cast<unsigned>(first + count - 1));

  VerifyPacket packet;
  packet.first = first;
  uint8_t* data = s_.coder.area.data() + kDataHeadD;
  BufferedFile& file = s_.outgoing.file;
  file.seek_record(first - 1);
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 8 == 7) s_.screen.put(".");
    // The CRCs gathered so far still go out; the short count makes the return value true.
    if (file.read_record(data).failed()) break;
    packet.crcs[packet.count++] = crc32_block(data, h.block_size);
  }
  s_.screen.print("\r");

  // Cleared first, so that no byte of anything before can reach the line.
  uint8_t area[kVerifyWideMaxPayload] = {};
  const uint16_t length = packet.encode(area, h.wide);
  s_.framing.send_packet(kCodeVerify, area, length);
  // A last packet that is exactly full also gives false; the next call then starts past the end
  // and sends nothing.
  return packet.count < kVerifyMaxCrcs;
}

}  // namespace tandro
