// Decoding a compressed block: any bytes as the compressed block of any block length, with
// some of the blocks before it held, decode into a heap block of exactly the block's length
// (so the address sanitizer sees any write past it) or fail; nothing else. Then the same
// bytes as a block: what the compressor makes of them decodes back to them.
//
// Input: the block length less one (2 bytes LE, taken modulo 4096), the number of blocks
// held before it (1 byte, modulo 20), then the compressed block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_rig.h"
#include "wire/compressed_block.h"

using tandro::fuzz::fail;

namespace {

constexpr uint32_t kBlock = 21;

// Blocks 1..20 of a text the prefixes are cut from, the last `held` of them kept.
tandro::BlockHistory history_of(size_t length, uint8_t held) {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < 24 * 4096; ++i) t += "block " + std::to_string(i) + " of the history, prefix text\n";
    return t;
  }();
  tandro::BlockHistory h;
  for (uint32_t n = kBlock - held; n < kBlock; ++n) {
    h.store(n, reinterpret_cast<const uint8_t*>(text.data()) + (n - 1) * length, length);
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t length = 1 + (static_cast<size_t>(data[0] | (data[1] << 8)) % tandro::kMaxBlockSize);
  const auto held = static_cast<uint8_t>(data[2] % 20);
  const uint8_t* payload = data + 3;
  const size_t payload_size = size - 3;
  const tandro::BlockHistory history = history_of(length, held);

  static tandro::BlockDecompressor decompressor;
  {
    std::unique_ptr<uint8_t[]> in(new uint8_t[payload_size ? payload_size : 1]);
    std::memcpy(in.get(), payload, payload_size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[length]);
    decompressor.decompress(in.get(), payload_size, kBlock, history, out.get(), length);
  }

  // The bytes as a block of their own length: compressed, they decode back whole.
  const size_t block_length = std::min<size_t>(payload_size, tandro::kMaxBlockSize);
  if (block_length == 0) return 0;
  static tandro::BlockCompressor compressor;
  const auto packed = compressor.compress(payload, block_length, kBlock, history.held_before(kBlock), history);
  if (packed.empty()) return 0;
  if (packed.size() >= block_length) fail("a compressed block no shorter than its block");
  std::unique_ptr<uint8_t[]> back(new uint8_t[block_length]);
  if (!decompressor.decompress(packed.data(), packed.size(), kBlock, history, back.get(), block_length)) {
    fail("a compressed block did not decode");
  }
  if (std::memcmp(back.get(), payload, block_length) != 0) fail("a compressed block came back changed");
  return 0;
}
