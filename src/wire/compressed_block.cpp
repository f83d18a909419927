/*
 * Packs a block into a Zstandard frame without its magic number, and unpacks it again, using the
 * blocks just before it as a prefix. BlockHistory keeps those blocks in a ring of slots and hands
 * them out joined, oldest first. The compressor writes the number of prefix blocks ahead of the
 * frame, and the decompressor gathers the same number from its own history, so both histories must
 * hold the same bytes under the same block numbers. Neither class stores blocks itself: the caller
 * does that through store.
 */
#include "wire/compressed_block.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "wire/frame.h"

namespace tandro {

namespace {

constexpr uint8_t kZstdMagic[kZstdMagicBytes] = {0x28, 0xB5, 0x2F, 0xFD};

}  // namespace

// Whether a byte needs an escape can depend on the byte before it; the first one is judged as if a
// zero came before.
size_t line_bytes(const uint8_t* data, size_t length) {
  size_t bytes = length;
  uint8_t previous = 0;
  for (size_t i = 0; i < length; ++i) {
    if (needs_substitution(data[i], previous)) ++bytes;
    previous = data[i];
  }
  return bytes;
}

void BlockHistory::clear() {
  for (Slot& s : slots_) s = Slot{};
}

// Block 300 goes to slot 44 and displaces block 44, if that was there. A block over kMaxBlockSize
// is ignored and the slot keeps what it had.
void BlockHistory::store(uint32_t block, const uint8_t* data, size_t length) {
  if (length > kMaxBlockSize) return;
  const size_t at = block % kHistorySlots;
  std::memcpy(bytes_.data() + at * kMaxBlockSize, data, length);
  slots_[at] = Slot{true, block, static_cast<uint16_t>(length)};
}

const BlockHistory::Slot* BlockHistory::find(uint32_t block) const {
  const Slot& s = slots_[block % kHistorySlots];
  return s.held && s.block == block ? &s : nullptr;
}

// Walks back from block-1 and stops at the first gap or before the block that would exceed
// kPrefixBytes. With blocks of 1024 bytes it stops at 28, which make exactly 28672. The loop
// condition keeps the number at 1 or above: for block 3 it tries 2 and 1.
uint8_t BlockHistory::held_before(uint32_t block) const {
  uint8_t count = 0;
  size_t bytes = 0;
  while (count < kMaxPrefixBlocks && block > count + 1u) {
    const Slot* s = find(block - count - 1u);
    if (s == nullptr || bytes + s->length > kPrefixBytes) break;
    bytes += s->length;
    ++count;
  }
  return count;
}

bool BlockHistory::holds(uint32_t block, uint8_t count) const {
  if (count > kMaxPrefixBlocks || block <= count) return false;
  size_t bytes = 0;
  for (uint32_t n = block - count; n < block; ++n) {
    const Slot* s = find(n);
    if (s == nullptr) return false;
    bytes += s->length;
  }
  return bytes <= kPrefixBytes;
}

bool BlockHistory::prefix(uint32_t block, uint8_t count, std::vector<uint8_t>& out) const {
  // Keeps block - count from wrapping or reaching block 0. A count of zero passes for any block
  // from 1 on and appends nothing.
  if (count > kMaxPrefixBlocks || block <= count) return false;
  const size_t start = out.size();
  for (uint32_t n = block - count; n < block; ++n) {
    const Slot* s = find(n);
    if (s == nullptr) {
      out.resize(start);
      return false;
    }
    if (out.size() - start + s->length > kPrefixBytes) {
      out.resize(start);
      return false;
    }
    const uint8_t* bytes = bytes_.data() + (n % kHistorySlots) * kMaxBlockSize;
    out.insert(out.end(), bytes, bytes + s->length);
  }
  return true;
}

BlockCompressor::BlockCompressor() : cctx_(ZSTD_createCCtx()) {
  if (cctx_ == nullptr) throw std::bad_alloc();
  // Room for the worst case of the largest block, so a block that grows under compression still
  // fits.
  frame_.resize(ZSTD_compressBound(kMaxBlockSize));
}

BlockCompressor::~BlockCompressor() { ZSTD_freeCCtx(cctx_); }

// The result lives in out_ and is overwritten by the next call, so the caller must use or copy it
// first.
const std::vector<uint8_t>& BlockCompressor::compress(const uint8_t* data, size_t length, uint32_t block,
                                                      uint8_t prefix_blocks, const BlockHistory& history) {
  out_.clear();
  if (length <= kCompressedHeadBytes + kZstdMagicBytes || length > kMaxBlockSize) return out_;
  // A block that will not compress (random data, data compressed already) mostly shows it
  // at once: the fastest level without a prefix rules it out for a fraction of the work.
  if (!frame_fits(data, length, kQuickLevel, nullptr, 0)) return out_;
  prefix_.clear();
  // The prefix is all or nothing: if one block is missing, the block is compressed alone and its
  // first byte says 0, so the receiver looks for no prefix.
  if (!history.prefix(block, prefix_blocks, prefix_)) prefix_blocks = 0;
  const size_t size = frame_size(data, length, kCompressLevel, prefix_.data(), prefix_blocks != 0 ? prefix_.size() : 0);
  if (size == 0) return out_;
  // A frame of 600 bytes gives 1 + 600 - 4 = 597. A result equal to the block's length is dropped
  // too, since only a shorter data part is recognised as compressed.
  const size_t compressed = kCompressedHeadBytes + size - kZstdMagicBytes;
  if (compressed >= length) return out_;
  out_.reserve(compressed);
  out_.push_back(prefix_blocks);
  out_.insert(out_.end(), frame_.begin() + kZstdMagicBytes, frame_.begin() + static_cast<ptrdiff_t>(size));
  return out_;
}

bool BlockCompressor::frame_fits(const uint8_t* data, size_t length, int level, const uint8_t* prefix,
                                 size_t prefix_length) {
  const size_t size = frame_size(data, length, level, prefix, prefix_length);
  return size != 0 && kCompressedHeadBytes + size - kZstdMagicBytes < length;
}

size_t BlockCompressor::frame_size(const uint8_t* data, size_t length, int level, const uint8_t* prefix,
                                   size_t prefix_length) {
  // The context serves every call, so the reset drops the level and any prefix left from the one
  // before. The prefix is only referenced, not copied, and must stay in place until ZSTD_compress2
  // returns.
  ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx_, ZSTD_c_windowLog, kCompressWindowLog);
  // The receiver knows the block's length; the frame need not say it, nor check it again
  // (the packet's CRC covers it).
  ZSTD_CCtx_setParameter(cctx_, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 0);
  if (prefix_length != 0) ZSTD_CCtx_refPrefix(cctx_, prefix, prefix_length);
  const size_t size = ZSTD_compress2(cctx_, frame_.data(), frame_.size(), data, length);
  // The caller cuts off the first four bytes unseen, so they must be exactly the ones the receiver
  // puts back.
  if (ZSTD_isError(size) || size <= kZstdMagicBytes || std::memcmp(frame_.data(), kZstdMagic, kZstdMagicBytes) != 0) {
    return 0;
  }
  return size;
}

BlockDecompressor::BlockDecompressor() : dctx_(ZSTD_createDCtx()) {
  if (dctx_ == nullptr) throw std::bad_alloc();
  frame_.reserve(kZstdMagicBytes + kMaxBlockSize);
}

BlockDecompressor::~BlockDecompressor() { ZSTD_freeDCtx(dctx_); }

bool BlockDecompressor::decompress(const uint8_t* payload, size_t size, uint32_t block, const BlockHistory& history,
                                   uint8_t* out, size_t length) {
  // Needs at least one byte after the prefix count, and fewer bytes than the block itself has.
  if (size <= kCompressedHeadBytes || size >= length || length > kMaxBlockSize) return false;
  const uint8_t prefix_blocks = payload[0];
  prefix_.clear();
  if (!history.prefix(block, prefix_blocks, prefix_)) return false;
  frame_.assign(kZstdMagic, kZstdMagic + kZstdMagicBytes);
  frame_.insert(frame_.end(), payload + kCompressedHeadBytes, payload + size);
  ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_and_parameters);
  // A frame that asks for a window above 32 KiB is refused.
  ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kCompressWindowLog);
  if (prefix_blocks != 0 && ZSTD_isError(ZSTD_DCtx_refPrefix(dctx_, prefix_.data(), prefix_.size()))) return false;
  // Decoded straight into the block buffer, bounded by the block's length: a frame that
  // claims more fails here instead of writing past it.
  const size_t got = ZSTD_decompressDCtx(dctx_, out, length, frame_.data(), frame_.size());
  // A frame that decodes to fewer bytes than the block has is refused as well.
  return !ZSTD_isError(got) && got == length;
}

}  // namespace tandro
