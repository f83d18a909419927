// Sending one data block of the current outgoing file: read, code, send.
//
// The block is read from the transmit file as one record into the data part of the transmit
// packet area, coded there in place (block_coding.h) and sent as 'D', 'E' or 'F'. The coding
// state (the substitution set in use and the last block sent) lives for the whole run; the
// area is cleared by the transmitter at the start of every file, so that no byte of an
// earlier file or of uninitialised memory can reach the line.
//
// Between two ends that agreed compression (wire/compressed_block.h) each block is also
// compressed, with the blocks read just before it as its prefix (none for a block sent again
// on request), and both forms are coded as they would go: the compressed one replaces the
// block's bytes in the area only when its packet takes fewer bytes on the line, escapes and
// a change of set included. Data that does not compress (random, compressed already) is
// tried less and less often while it lasts: after n misses in a row the next 2^n - 1 blocks
// (at most 15) go untried, so it costs little CPU. The history of blocks read is cleared
// with the area.
#pragma once

#include <array>
#include <cstdint>

#include "transmit/fec_control.h"
#include "wire/compressed_block.h"
#include "wire/data_packet.h"
#include "wire/extensions.h"
#include "wire/fec.h"

namespace tandro {

struct BatchTotals;
struct Options;
class Outgoing;
class Screen;
class SendPath;
class StatusLines;
class TickClock;

class BlockCoder {
 public:
  // The parts the block coder uses.
  struct Parts {
    const Options& options;
    const Extensions& extensions;  // bound data packets
    BatchTotals& totals;  // the outgoing throughput clock
    Outgoing& outgoing;   // the current header and the transmit file
    SendPath& framing;
    TickClock& clock;
    Screen& screen;
    StatusLines& status;
  };

  explicit BlockCoder(const Parts& parts) : s_(parts) {}

  // Reads, codes and sends block `block` (1 to the block count) of the current outgoing file;
  // `again` for a block the remote asked for with a NAK, which always goes as 'D'.
  // 0 when the packet was sent; 1 when the block cannot be read ("Read failure at %u", nothing
  // sent, the coding state unchanged). Sending block 1 restarts the outgoing throughput clock.
  int send_data_block(uint32_t block, bool again = false);

  void clear_area() {
    area.fill(0);
    history_.clear();
    misses_ = untried_ = 0;
  }

  // Between ends that agreed bound frames, minimal blocks are used without -NM while this
  // holds: the transmitter clears it while the line damages frames. There a block without its
  // number is worth little (the 3 bytes of a 'D' head that an 'E' saves) against a count of
  // 'E' and 'F' packets thrown off by a frame that lost its end or its start, which costs
  // every packet up to the next 'D'.
  bool minimal_by_default = true;
  // Between ends that agreed resize: a resize packet with the file's latest segment goes
  // before each data packet while this is set (wire/resize.h).
  bool announce_resize = false;
  // Whether the block sent last went compressed.
  bool last_packed = false;

  BlockCodingState state;
  // Parity on data frames between ends that agreed "fec": its codec, set by whoever owns
  // it, and how much of it the line calls for.
  const FecCodec* fec_codec = nullptr;
  FecControl fec;
  // Laid out as the 'D' payload; the block's bytes start at kDataHeadD.
  std::array<uint8_t, kDataAreaSize> area{};
  // A wide file's 'D' payload, made from the area (wire/data_packet.h).
  std::array<uint8_t, kMaxPayload> wide_area{};

 private:
  // Whether a block that follows the one before it goes as 'E' or 'F'.
  bool minimal_blocks() const;
  // The length the block goes with: `length`, or that of its compressed form, which it
  // then leaves in the area in place of the block's bytes.
  uint16_t compress_block(uint32_t block, uint16_t length, bool again);
  // A block that did not get shorter: the next 1, 3, 7, then 15 blocks after as many misses
  // in a row go untried. Returns `length`.
  uint16_t missed(uint16_t length);
  static constexpr uint8_t kMaxMisses = 4;

  Parts s_;
  BlockHistory history_;
  BlockCompressor compressor_;
  std::array<uint8_t, kDataAreaSize> trial_{};  // where both forms are coded to be compared
  uint8_t misses_ = 0;   // blocks of this file in a row that did not get shorter
  uint8_t untried_ = 0;  // blocks still to go as they are before the next try
};

}  // namespace tandro
