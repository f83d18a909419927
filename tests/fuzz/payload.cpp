// Taking a payload out of a frame: decode_payload with any maximum and any CRC width, over
// any bytes, and the encoder's frames decoded back.
//
// Input: the maximum (2 bytes LE), the CRC width (1 byte, 0..4 used), then the frame as it
// follows the code letter. The frame and the destination are heap blocks of exactly their
// size, so the address sanitizer sees any read or write past them. Then the same bytes are
// taken as a payload, framed by encode_frame and decoded again: they must come back whole
// with a good CRC at their own length and at any larger maximum, and fail at a smaller one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "wire/frame.h"

using tandro::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t max_length = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const uint16_t crc_bytes = static_cast<uint16_t>(data[2] % 5);
  const size_t frame_length = size - 3;

  // Arbitrary bytes as a frame.
  {
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frame_length ? frame_length : 1]);
    std::memcpy(frame.get(), data + 3, frame_length);
    std::unique_ptr<uint8_t[]> dest(new uint8_t[max_length ? max_length : 1]);
    uint16_t stored = 0xBEEF;
    const bool good = tandro::decode_payload(frame.get(), frame_length, dest.get(), max_length, &stored, crc_bytes);
    if (max_length == 0) {
      if (!good || stored != 0xBEEF) fail("max_length 0 must skip the payload and leave the count");
    } else if (stored != 0xBEEF && stored > max_length) {
      fail("more bytes stored than the maximum");
    }
    if (good && max_length != 0) {
      if (stored == 0) fail("an empty payload passed");
      // A good payload ended at a plain terminator inside the frame.
      bool has_terminator = false;
      for (size_t i = 0; i < frame_length; ++i) has_terminator |= frame[i] == tandro::kFrameEsc;
      if (!has_terminator) fail("a frame without terminator passed");
    }
  }

  // The same bytes as a payload: encode, then decode at several maxima.
  const size_t payload_length = std::min<size_t>(frame_length, tandro::kMaxPayload);
  if (payload_length == 0 || crc_bytes == 0) return 0;
  const uint8_t* payload = data + 3;
  const auto framed = tandro::encode_frame('D', payload, payload_length, false, crc_bytes);
  // Never more than two plain Control-X in a row, and no frame byte inside the frame.
  int run = 0;
  for (size_t i = 2; i + 1 < framed.size(); ++i) {
    const uint8_t b = framed[i];
    if (b == tandro::kStx || b == tandro::kFrameEsc || b == 0x11 || b == 0x13) fail("a frame byte inside a frame");
    run = b == 0x18 ? run + 1 : 0;
    if (run > 2) fail("three plain Control-X in a row");
  }
  const size_t body = framed.size() - 2;
  for (const size_t max : {payload_length, payload_length + 1, payload_length - 1}) {
    if (max == 0 || max > 0xFFFF) continue;
    std::unique_ptr<uint8_t[]> body_copy(new uint8_t[body]);
    std::memcpy(body_copy.get(), framed.data() + 2, body);
    std::unique_ptr<uint8_t[]> dest(new uint8_t[max]);
    uint16_t stored = 0;
    const bool good = tandro::decode_payload(body_copy.get(), body, dest.get(), static_cast<uint16_t>(max), &stored,
                                             crc_bytes);
    const bool want_good = max >= payload_length;
    if (good != want_good) fail("round trip: wrong verdict at maximum", std::to_string(max));
    if (good && (stored != payload_length || std::memcmp(dest.get(), payload, payload_length) != 0)) {
      fail("round trip: the payload came back changed");
    }
  }
  return 0;
}
