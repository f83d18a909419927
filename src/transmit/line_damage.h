// What the line has done to our data frames, and the block size that suits it.
//
// The transmitter counts every data frame it sends (with its length on the line) and every
// one the remote asked for again (a NAK answered, a SEEK backwards). From the share of frames
// hit and their mean length follows the line's bit-error rate p: a frame of L bits arrives
// whole with chance (1 - p)^L. A block of b bytes travels in a frame of about b + 15 bytes
// (head, CRC, framing, resync), so it delivers b bytes for every b + 15 sent, times the chance
// of arriving whole; that product is largest near b = sqrt(15 / (8 p)). The next file goes
// with that block size, carried in its header, within kMinPickedBlock and the negotiated size:
// a line that damages nothing keeps the negotiated one, so only damage changes anything.
//
// The counts cover the run, halved whenever kDecayFrames have been counted, so that a line
// that heals (or worsens) is followed within a few hundred frames.
#pragma once

#include <cstdint>

namespace tandro {

inline constexpr uint16_t kMinPickedBlock = 64;
inline constexpr uint32_t kDecayFrames = 512;

class LineDamage {
 public:
  // A data frame of `wire_bytes` on the line went out.
  void sent(uint32_t wire_bytes);
  // The remote asked for a frame again.
  void damaged();
  // The block size for the next file, at most `negotiated`.
  uint16_t block_size(uint16_t negotiated) const;
  // The bit-error rate the counts show; 0 while they are too few to say.
  double bit_error_rate() const;
  // The share of the line's bytes that a block of `block` bytes delivers at bit-error
  // rate `p`: b / (b + overhead), times the chance that its frame arrives whole.
  static double efficiency(uint16_t block, double p);

  uint32_t frames() const { return frames_; }
  uint32_t hits() const { return hits_; }

 private:
  uint32_t frames_ = 0;
  uint32_t hits_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace tandro
