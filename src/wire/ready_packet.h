// The ready packet: one end's settings, version and batch size, 41 bytes, little-endian.
//
//   offset  width  field
//   0       16     version text "Tandro 1.13" E0h NUL, zero-filled
//   16      4      reserved, zero
//   20      2      ACK window of the sender (only the low 15 bits count on receipt)
//   22      2      block size of the sender, 2..4096
//   24      2      reserved, zero
//   26      4      capability word, 32-bit: the extensions the sender offers
//                  (wire/extensions.h); zero from an end that offers none
//   30      1      flags 1 (kReady* bits below)
//   31      1      flags 2: bit 0 = -NP in force
//   32      3      zero
//   35      2      files in the sender's send list
//   37      4      total bytes of those files, signed, at most INT32_MAX
//
// An end that offers the "sizes" extension and has more bytes to send than INT32_MAX sends
// its whole total as well, in fields the plain wire sends as zero and ignores: bits 0-31 at
// offset 16, bits 32-55 at offset 32 (3 bytes). An end takes them from a remote whose word
// offers "sizes" when they are not all zero; otherwise the total is the field at 37.
//
// Code 'R' when the sender has files to send, 'Q' when it has none. The same packet with
// flags 1 bit 4 set is a resume reply for the file being received (bit 5: verify first).
// Every ready packet, of every type, carries the same capability word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/extensions.h"

namespace tandro {

inline constexpr size_t kReadyPacketSize = 41;
inline constexpr const char kReadyVersion[] = "Tandro 1.13\xE0";
static_assert(sizeof(kReadyVersion) <= 16);
static_assert(kCapabilityOffset + kCapabilityBytes <= 30, "the capability word ends before flags 1");
inline constexpr size_t kWideBatchLowOffset = 16;
inline constexpr size_t kWideBatchHighOffset = 32;

inline constexpr uint8_t kReadyPriority = 0x01;
inline constexpr uint8_t kReadyAcksOff = 0x02;
inline constexpr uint8_t kReadyXonXoff = 0x04;
inline constexpr uint8_t kReadyResume = 0x08;
inline constexpr uint8_t kReadyResumeReply = 0x10;
inline constexpr uint8_t kReadyResumeVerify = 0x20;
inline constexpr uint8_t kReadyMinimalBlocks = 0x40;
inline constexpr uint8_t kReadyIsReply = 0x80;
inline constexpr uint8_t kReadyNoPause = 0x01;  // flags 2

struct ReadyPacket {
  std::array<uint8_t, 16> version{};
  uint16_t ack_window = 0;
  uint16_t block_size = 0;
  uint32_t capabilities = 0;
  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  uint16_t file_count = 0;
  int32_t batch_bytes = 0;
  // The whole total (bits 0-55); 0 when it fits the field at 37.
  int64_t wide_batch_bytes = 0;

  std::array<uint8_t, kReadyPacketSize> encode() const;
  static ReadyPacket decode(const uint8_t* bytes);  // 41 bytes
};

}  // namespace tandro
