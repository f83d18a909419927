// Compressed blocks (the "compress" extension, wire/extensions.h): a data block that goes
// shorter than its own bytes.
//
// Between two ends that agreed it, the data part of a 'D', 'E' or 'F' packet (what follows
// its head, data_packet.h) may hold a compressed block in place of the block's bytes. The
// packet is the same packet, its head, its code substitution and its CRC unchanged; only its
// data part is shorter than the block, and that is what marks it: a block's own bytes are
// always exactly its length, a compressed block always fewer.
//
//   offset  width      field
//   0       8 bits     P, the blocks just before this one whose bytes the compression may
//                      refer to (0: the block stands alone), 0..kMaxPrefixBlocks
//   1       the rest   a Zstandard frame (RFC 8878) without its 4-byte magic number
//                      28h B5h 2Fh FDh, which the receiver puts back: frame header, blocks,
//                      no content checksum
//
// The frame decodes to exactly the block's length (the header's block size, or the rest of
// the file for the last block), with the bytes of blocks n-P to n-1 of the same file, in
// that order, as its prefix (Zstandard's raw-content dictionary): a repeat of what came
// just before costs a few bits. The receiver decodes a block only when it holds every one of
// those blocks, in this file and from this header on (BlockHistory); one it cannot decode,
// for want of a prefix or because its frame is bad, is a damaged packet and asked for again.
// A block sent again on request stands alone (P = 0), so it decodes whatever the receiver
// missed. Block numbering, acknowledgements, SEEK, NAK and resume are those of the block's
// own bytes, and so is everything checked over the file.
//
// The sender compresses a block only when the packet that carries it comes out shorter on
// the line, escapes included (line_bytes; transmit/block_coder.h); so a block that does not
// compress (random data, something compressed already) goes exactly as it would without the
// extension.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/packet_codes.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace tandro {

// The bytes a payload run takes on the line once substituted (frame.h).
size_t line_bytes(const uint8_t* data, size_t length);

// At most this many blocks, of at most kPrefixBytes in all, before a block form its prefix:
// as much of what came before as the window holds beside the largest block, in blocks of 128
// bytes and up.
inline constexpr uint8_t kMaxPrefixBlocks = 224;
inline constexpr size_t kPrefixBytes = 28672;
// The first byte of a compressed block, and the smallest one a frame fits in.
inline constexpr size_t kCompressedHeadBytes = 1;
inline constexpr size_t kZstdMagicBytes = 4;
// The Zstandard window that reaches over the prefix and a whole block: 32 KiB.
inline constexpr int kCompressWindowLog = 15;
static_assert(kPrefixBytes + kMaxBlockSize <= (size_t{1} << kCompressWindowLog));
// The compression level: on a serial line the bytes saved are worth far more than the CPU.
inline constexpr int kCompressLevel = 6;
// The level of the quick look that rules out a block that will not compress.
inline constexpr int kQuickLevel = 1;

// The latest blocks of one file, by number, as both ends hold them: the sender what it read,
// the receiver what it took intact. Slot n % kHistorySlots holds the block stored there last,
// tagged with its number, so a block sent again far behind costs at most one later block
// its prefix, never a wrong one.
class BlockHistory {
 public:
  static constexpr size_t kHistorySlots = 256;
  static_assert(kHistorySlots > kMaxPrefixBlocks);

  // Forgets every block (a new file or a new attempt at one).
  void clear();
  void store(uint32_t block, const uint8_t* data, size_t length);
  // How many blocks just before `block` are held, at most kMaxPrefixBlocks and kPrefixBytes.
  uint8_t held_before(uint32_t block) const;
  bool has(uint32_t block) const { return find(block) != nullptr; }
  // Whether blocks block-count .. block-1 are all held (count within the bounds).
  bool holds(uint32_t block, uint8_t count) const;
  // Appends blocks block-count .. block-1 to `out`; false (out unchanged) when one is not
  // held or they come to more than kPrefixBytes.
  bool prefix(uint32_t block, uint8_t count, std::vector<uint8_t>& out) const;

 private:
  struct Slot {
    bool held = false;
    uint32_t block = 0;
    uint16_t length = 0;
  };
  const Slot* find(uint32_t block) const;
  std::array<Slot, kHistorySlots> slots_{};
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kHistorySlots * kMaxBlockSize);
};

// The sending side: compresses blocks with a context it keeps for the run.
class BlockCompressor {
 public:
  BlockCompressor();
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // Compresses block `block` (`data`, `length` bytes) with up to `prefix_blocks` blocks of
  // `history` before it as its prefix. Returns the compressed block, or an empty vector when
  // it would not be shorter than `length`.
  const std::vector<uint8_t>& compress(const uint8_t* data, size_t length, uint32_t block, uint8_t prefix_blocks,
                                       const BlockHistory& history);

 private:
  // The frame of `data` at `level` with the prefix, in frame_: its size, or 0 on failure.
  size_t frame_size(const uint8_t* data, size_t length, int level, const uint8_t* prefix, size_t prefix_length);
  // Whether that frame makes a compressed block shorter than `length`.
  bool frame_fits(const uint8_t* data, size_t length, int level, const uint8_t* prefix, size_t prefix_length);

  ZSTD_CCtx_s* cctx_;
  std::vector<uint8_t> prefix_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> out_;
};

// The receiving side: decodes a compressed block into exactly its length, never more.
class BlockDecompressor {
 public:
  BlockDecompressor();
  ~BlockDecompressor();
  BlockDecompressor(const BlockDecompressor&) = delete;
  BlockDecompressor& operator=(const BlockDecompressor&) = delete;

  // Decodes the compressed block `payload` (`size` bytes) of block `block` into `out`,
  // which takes `length` bytes. True only when it decodes to exactly `length` bytes with the
  // prefix `history` holds; false (out's content unspecified) for anything else.
  bool decompress(const uint8_t* payload, size_t size, uint32_t block, const BlockHistory& history, uint8_t* out,
                  size_t length);

 private:
  ZSTD_DCtx_s* dctx_;
  std::vector<uint8_t> prefix_;
  std::vector<uint8_t> frame_;
};

}  // namespace tandro
