// The packet codes, the largest block, and the payload lengths each code may carry.
//
// Every packet is one code letter and a payload (frame.h says how they go on the line).
// The code letter lies outside the CRC, so a frame whose code was hit arrives as a packet
// of some other code with a good CRC: the length rule of each code is what tells such a
// frame apart. This table is the one place those rules are written; the frame assembler
// judges every frame by it and the handlers take its verdict.
//
//   code  packet                       payload bytes
//   'A'   ACK                          3 (reply.h)
//   'N'   NAK                          3 (reply.h)
//   'S'   SEEK                         3 (reply.h)
//   'M'   long NAK                     3..41, the first 3 as a NAK
//   'O'   file header                  46 (file_header.h)
//   'Q'   ready, no files to send      41 (ready_packet.h)
//   'R'   ready, files to send         41 (ready_packet.h)
//   'V'   VERIFY                       4 + 4 x n, n 0..100, n also at offset 2 (verify_packet.h)
//   'H'   chat                         2..80, text and its NUL
//   'D'   data, numbered               8 + block bytes (data_packet.h)
//   'E'   data, new set                5 + block bytes
//   'F'   data, bare                   block bytes
//   'C'   end of file                  none
//   'K'   skip the file you send       none
//   'P'   send your file again         none
//   'Z'   end of batch                 none
//   'B'   resize (an extension)        15 (resize.h)
//
// A packet without payload goes without CRC: nothing at all lies between its code and its
// terminator. Block bytes are 1 to the header's block size, at most kMaxBlockSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tandro {

enum PacketCode : uint8_t {
  kCodeAck = 'A',
  kCodeResize = 'B',
  kCodeClose = 'C',
  kCodeData = 'D',
  kCodeDataSet = 'E',
  kCodeDataBare = 'F',
  kCodeChat = 'H',
  kCodeSkip = 'K',
  kCodeNakLong = 'M',
  kCodeNak = 'N',
  kCodeHeader = 'O',
  kCodeRestart = 'P',
  kCodeReadyNoFiles = 'Q',
  kCodeReadyFiles = 'R',
  kCodeSeek = 'S',
  kCodeVerify = 'V',
  kCodeEndBatch = 'Z',
};

// Four of these in a row from either side abort the run; between frames they are expected.
inline constexpr uint8_t kControlX = 0x18;

// The largest block a file goes in, and so the largest data packet.
inline constexpr uint16_t kMaxBlockSize = 4096;
// The heads of the data packets: 'D' file number (1), block number (2), set (5); 'E' set (5).
inline constexpr uint16_t kDataHeadD = 1 + 2 + 5;
// The 'D' head of a wide file (the "sizes" extension): a 32-bit block number.
inline constexpr uint16_t kDataHeadWide = 1 + 4 + 5;
inline constexpr uint16_t kDataHeadE = 5;
static_assert(kDataHeadD == 8 && kDataHeadD - kDataHeadE == 3, "'E' starts at the set");

// The largest payload any code may carry: a 'D' packet of the largest block.
inline constexpr uint16_t kMaxPayload = kDataHeadD + kMaxBlockSize;
static_assert(kMaxPayload == 4104);

constexpr bool is_data_code(uint8_t code) {
  return code == kCodeData || code == kCodeDataSet || code == kCodeDataBare;
}

// A chat packet: its text and the NUL after it.
inline constexpr uint16_t kChatPayloadMin = 2;
inline constexpr uint16_t kChatPayloadMax = 80;

// The payload lengths a code may carry. `max` 0: the packet has no payload at all.
struct PayloadRule {
  uint16_t min;
  uint16_t max;
};

// The layouts with 32-bit block numbers in force for the files of the moment (the "sizes"
// extension): replies, for our current outgoing file; VERIFY, for the file being received.
// Both false on the plain wire.
struct WideLayouts {
  bool replies = false;
  bool verify = false;
};

// The rule of a code; nothing for a code no sender uses.
std::optional<PayloadRule> payload_rule(uint8_t code, WideLayouts wide = {});

// True when a payload within its code's lengths also has the code's inner shape (the count
// of a VERIFY packet agrees with its length). Every other code has no such rule.
bool payload_shape_ok(uint8_t code, const uint8_t* payload, uint16_t length, WideLayouts wide = {});

}  // namespace tandro
