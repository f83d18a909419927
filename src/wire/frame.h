// Frames: how a packet goes on the line, byte by byte, and how its payload comes back.
//
// A frame is, in the order the bytes travel:
//
//   [1Bh]   resync ESC: only when the outgoing side has shown an error for the current file
//           (tx_error_count != 0) and the code is neither 'Q' nor 'R'. It ends any frame
//           the remote is half-way through, so the STX that follows starts a clean one.
//   02h     STX.
//   code    the code letter, 41h..5Ah, sent as it is (packet_codes.h).
//   crc     only when the payload is not empty: the three low bytes of crc32_block(payload)
//           least significant first, substituted (3 to 6 bytes).
//   payload the payload, substituted (length to 2 x length bytes).
//   1Bh     ESC, the terminator.
//
// A packet without payload is exactly 02h, code, 1Bh: it has no CRC.
//
// Substitution, applied to the CRC run and to the payload run separately, each run starting
// as if the byte before it had been 00h: 02h, 11h, 13h, 1Bh and 1Eh go as 1Eh followed by
// the value XOR 80h; 18h goes as 1Eh 98h when the byte before it in the run was also 18h
// (so the line never carries more than two plain 18h side by side, far from the four that
// mean an abort); every other value goes as itself. On receipt, 1Eh followed by any byte
// gives that byte XOR 80h.
//
// Pure functions: nothing here touches the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "wire/crc32.h"
#include "wire/fec.h"
#include "wire/packet_codes.h"

namespace tandro {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kFrameEsc = 0x1B;
inline constexpr uint8_t kSubstitutePrefix = 0x1E;
inline constexpr uint8_t kSubstituteFlip = 0x80;
inline constexpr uint16_t kCrcBytesOnWire = 3;

// The longest conforming frame: resync, STX, code, six CRC bytes, every payload byte
// substituted, terminator.
inline constexpr size_t kMaxFrame = 1 + 1 + 1 + 2 * kCrcBytesOnWire + 2 * size_t{kMaxPayload} + 1;
static_assert(kMaxFrame == 8218);
// The longest data frame with parity (wire/fec.h): resync, STX, code, its whole run
// substituted, terminator.
inline constexpr size_t kMaxFecFrame = 1 + 1 + 1 + 2 * kFecMaxCoded + 1;

// True for the values that must never appear plainly inside a frame.
constexpr bool needs_substitution(uint8_t value, uint8_t previous) {
  return value == kStx || value == 0x11 || value == 0x13 || value == kFrameEsc ||
         value == kSubstitutePrefix || (value == kControlX && previous == kControlX);
}

// Appends one substituted run to `out`.
void append_escaped(std::vector<uint8_t>& out, const uint8_t* data, size_t length);

// Appends the complete frame of one packet to `out`, as the bytes go on the line. At most
// 4 CRC bytes. The CRC runs over the payload from `crc_start` (kCrc32Init on the plain
// wire; a bound data packet starts from its block number, wire/data_packet.h).
void append_frame(std::vector<uint8_t>& out, uint8_t code, const uint8_t* payload, size_t length,
                  bool resync, uint16_t crc_bytes = kCrcBytesOnWire, uint32_t crc_start = kCrc32Init);
// The frame of a data packet with parity at `level` (wire/fec.h): the CRC field and the
// payload, then their parity and tag, substituted as three runs. `covered` is scratch room.
void append_fec_frame(std::vector<uint8_t>& out, uint8_t code, const uint8_t* payload, size_t length,
                      bool resync, uint16_t crc_bytes, uint32_t crc_start, const FecCodec& codec,
                      size_t level, std::vector<uint8_t>& covered);
// The same as a new vector.
std::vector<uint8_t> encode_frame(uint8_t code, const uint8_t* payload, size_t length,
                                  bool resync, uint16_t crc_bytes = kCrcBytesOnWire,
                                  uint32_t crc_start = kCrc32Init);
// The CRC field of a payload: the low `crc_bytes` (at most 4) bytes of its CRC from
// `crc_start`, least significant first.
void crc_field(const uint8_t* payload, size_t length, uint16_t crc_bytes, uint8_t* field,
               uint32_t crc_start = kCrc32Init);

// Takes the payload out of a frame. `frame`/`frame_length` is what follows the code letter,
// up to and including the terminating 1Bh. Unsubstitutes at most `max_length` bytes into
// `dest` (the rest is read and dropped), stores their number in `*stored` and returns true
// when the CRC agrees. A frame whose CRC bytes run into the terminator, whose payload is
// empty after a CRC, or that ends in a lone 1Eh is bad; `*stored` is left as it was when
// the CRC bytes themselves ran out. Never reads past `frame_length`. With `max_length` 0
// nothing is read or checked and the result is good. The CRC is checked from `crc_start`.
bool decode_payload(const uint8_t* frame, size_t frame_length, uint8_t* dest,
                    uint16_t max_length, uint16_t* stored, uint16_t crc_bytes = kCrcBytesOnWire,
                    uint32_t crc_start = kCrc32Init);
// Undoes the substitution of a whole frame body up to its terminator into `dest` (room for
// `capacity` bytes); nothing when the body ends in a lone 1Eh, has no terminator, or holds
// more than `capacity` bytes. `reading` may undo one hit that made or broke an escape: the
// 1Eh at `literal_at` read as a byte of its own, or the byte at `escape_at` read as the 1Eh
// of an escape.
struct BodyReading {
  size_t literal_at = SIZE_MAX;
  size_t escape_at = SIZE_MAX;
};
std::optional<size_t> unescape_body(const uint8_t* frame, size_t frame_length, uint8_t* dest, size_t capacity,
                                    const BodyReading& reading = {});

}  // namespace tandro
