// The frame assembler: fed whatever bytes arrive, it yields whole frames, judged.
//
// A frame runs from an 02h to the next 1Bh (wire/frame.h); further 02h right after the
// first are skipped, the byte after them is the code letter. Each completed frame comes out
// of push() as a Frame: its code, its payload with the substitution undone, and a verdict
// by the code's length rule (wire/packet_codes.h):
//
//   kGood       the CRC agrees and the payload has a length and shape its code may carry
//               (for a code without payload: nothing lies between code and terminator);
//   kMisshapen  the CRC agrees but the payload is shorter than its code allows, or breaks
//               the code's inner rule;
//   kDamaged    anything else: the CRC disagrees, the frame is cut short or longer than its
//               code allows, an empty frame of a code that needs a payload, or a code no
//               sender uses.
//
// The payload holds what was taken out before any damage stopped it, never more than the
// code's longest payload; for a code no sender uses it is empty. It stays valid until the
// next push.
//
// Nothing is ever refused outright: bytes outside frames, pieces without a code letter and
// frames longer than any conforming one are dropped and told to the Reporter, and assembly
// starts again at the next 02h. The assembler does no I/O and never blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wire/extensions.h"
#include "wire/fec.h"
#include "wire/frame.h"
#include "wire/packet_codes.h"

namespace tandro {

enum class Verdict : uint8_t { kGood, kMisshapen, kDamaged };

struct Frame {
  uint8_t code = 0;
  std::span<const uint8_t> payload;
  Verdict verdict = Verdict::kDamaged;
  // False when the CRC bytes ran out before any payload (or the frame had nothing after its
  // code): nothing of the payload was read.
  bool payload_reached = true;
  // A data frame that carried parity (wire/fec.h): whether it did, and how many of its
  // symbols the parity put right before the CRC was checked.
  bool parity = false;
  uint16_t repaired = 0;
  uint8_t worst = 0;  // the most repaired in one codeword

  bool good() const { return verdict == Verdict::kGood; }
  // The CRC agreed and nothing was cut off, whatever the length.
  bool crc_good() const { return verdict != Verdict::kDamaged; }
};

// Why bytes were dropped.
enum class DropReason : uint8_t {
  kBetweenFrames,  // expected between frames: the wake-up string "\rTD*", CR, Control-X
  kNoise,          // any other byte between frames: maybe what is left of a hit frame
  kResync,         // a 1Bh alone between frames: the resync before a frame
  kNoCode,         // 02h .. 1Bh with no code letter between: a frame whose code was lost
  kOverlong,       // a frame grown past the longest conforming one
};

class FrameReporter {
 public:
  virtual ~FrameReporter() = default;
  virtual void dropped(size_t bytes, DropReason reason) = 0;
};

// Where the CRC of a frame of `code` starts when it completes: kCrc32Init on the plain wire;
// for a bound data packet, a value from the block number the receiver expects next
// (wire/data_packet.h).
class CrcBinding {
 public:
  virtual ~CrcBinding() = default;
  virtual uint32_t crc_start(uint8_t code) const = 0;
};

class FrameAssembler {
 public:
  explicit FrameAssembler(FrameReporter& reporter, uint16_t crc_bytes = kCrcBytesOnWire)
      : reporter_(reporter), crc_bytes_(crc_bytes) {}

  void set_crc_bytes(uint16_t crc_bytes) { crc_bytes_ = crc_bytes; }
  // Asked for the CRC start of each frame; none: every CRC starts at kCrc32Init.
  void set_crc_binding(const CrcBinding* binding) { binding_ = binding; }
  // Data frames with parity, and the repair report, are taken once `extensions` has the
  // "fec" extension on; until then, and without this call, every frame is the plain wire's.
  void set_fec(const FecCodec* codec, const Extensions* extensions) {
    fec_ = codec;
    extensions_ = extensions;
  }
  bool fec_on() const { return fec_ != nullptr && extensions_ != nullptr && extensions_->on(kExtFec); }
  // The layouts with 32-bit block numbers the frames of the moment are judged by.
  void set_wide_replies(bool on) { wide_.replies = on; }
  void set_wide_verify(bool on) { wide_.verify = on; }

  // Takes one byte; a frame when it was the terminator of one.
  std::optional<Frame> push(uint8_t byte);
  // Takes a run of bytes and hands each completed frame to `on_frame`.
  template <typename OnFrame>
  void push(std::span<const uint8_t> bytes, OnFrame&& on_frame) {
    for (uint8_t b : bytes) {
      if (const std::optional<Frame> frame = push(b)) on_frame(*frame);
    }
  }

  // Bytes of the frame being assembled (0 between frames).
  size_t pending() const { return length_; }

 private:
  void drop_between(uint8_t byte);
  // A data frame read as a run with parity: nothing when the run carries no readable tag
  // or no covered length fits it, so that the plain reading holds.
  std::optional<Frame> judge_with_parity(uint8_t code, const uint8_t* body, size_t body_length,
                                         const PayloadRule& rule, uint32_t crc_start);
  // The run of `length` bytes in run_ repaired, and good by its CRC, or nothing; `undone`
  // counts the hits a reading of the frame put right before the codec.
  std::optional<Frame> repair_run(uint8_t code, size_t length, const PayloadRule& rule, uint32_t crc_start,
                                  uint16_t undone);

  FrameReporter& reporter_;
  uint16_t crc_bytes_;
  const CrcBinding* binding_ = nullptr;
  const FecCodec* fec_ = nullptr;
  const Extensions* extensions_ = nullptr;
  WideLayouts wide_;
  // The frame being assembled, STX .. ESC, still substituted; room for a frame with
  // parity, though without "fec" a frame longer than kMaxFrame is over-long as ever.
  std::array<uint8_t, kMaxFecFrame> raw_{};
  // A data frame's run with parity, unsubstituted, and a copy of it as first taken out, for
  // the readings that shift it.
  std::array<uint8_t, kFecMaxCoded> run_{};
  std::array<uint8_t, kFecMaxCoded> taken_{};
  size_t length_ = 0;
  std::array<uint8_t, kMaxPayload> payload_{};
  // How much of the wake-up string the bytes between frames have matched.
  uint8_t wake_matched_ = 0;
};

}  // namespace tandro
