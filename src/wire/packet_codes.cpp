/*
 * Judges a payload in two steps: payload_rule gives the length range for a code, and
 * payload_shape_ok compares the length with the count or length byte inside the payload. Both take
 * the layouts in force from the caller and keep no state, so the two calls for one packet need the
 * same flags.
 */
#include "wire/packet_codes.h"

#include "wire/file_header.h"
#include "wire/little_endian.h"
#include "wire/long_name.h"
#include "wire/ready_packet.h"
#include "wire/reply.h"
#include "wire/resize.h"
#include "wire/verify_packet.h"

namespace tandro {

std::optional<PayloadRule> payload_rule(uint8_t code, WideLayouts wide) {
  const uint16_t reply = wide.replies ? kWideReplySize : kReplySize;
  switch (code) {
    case kCodeAck:
    case kCodeNak:
    case kCodeSeek:
      return PayloadRule{reply, reply};
    // Only the minimum follows the layout, since a long NAK must hold at least one whole reply;
    // the maximum stays 41.
    case kCodeNakLong:
      return PayloadRule{reply, kLongNakMax};
    case kCodeHeader:
      // Longer only between ends that agreed long names (wire/long_name.h); the header
      // handler holds a plain-wire header to 46 bytes.
      return PayloadRule{kFileHeaderSize, kLongHeaderMax};
    case kCodeReadyNoFiles:
    case kCodeReadyFiles:
      return PayloadRule{kReadyPacketSize, kReadyPacketSize};
    case kCodeResize:
      return PayloadRule{kResizePacketSize, kResizePacketSize};
    case kCodeVerify:
      return wide.verify ? PayloadRule{kVerifyWideHeadBytes, kVerifyWideMaxPayload}
                         : PayloadRule{kVerifyHeadBytes, kVerifyMaxPayload};
    case kCodeChat:
      return PayloadRule{kChatPayloadMin, kChatPayloadMax};
    // The data ranges begin one byte past the head, so a packet with an empty block is refused.
    // The upper end allows the largest block, not the current file's block size.
    case kCodeData:
      return PayloadRule{kDataHeadD + 1, kDataHeadD + kMaxBlockSize};
    case kCodeDataSet:
      return PayloadRule{kDataHeadE + 1, kDataHeadE + kMaxBlockSize};
    case kCodeDataBare:
      return PayloadRule{1, kMaxBlockSize};
    case kCodeClose:
    case kCodeSkip:
    case kCodeRestart:
    case kCodeEndBatch:
      return PayloadRule{0, 0};
    default:
      return std::nullopt;
  }
}

bool payload_shape_ok(uint8_t code, const uint8_t* payload, uint16_t length, WideLayouts wide) {
  if (code == kCodeHeader) return header_shape_ok(payload, length);
  if (code != kCodeVerify) return true;
  const uint16_t head = wide.verify ? kVerifyWideHeadBytes : kVerifyHeadBytes;
  // The count fills the last two bytes of either head. On the plain wire, 16 bytes less a head of
  // 4 leave 12, so the count must be 3. Testing the length first keeps the read inside the
  // payload.
  return length >= head && (length - head) % 4 == 0 && get16(payload + head - 2) == (length - head) / 4;
}

}  // namespace tandro
