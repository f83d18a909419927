/*
 * Builds frames from packets and takes them apart again. Sending computes the CRC over the raw
 * payload, places it ahead of the payload and escapes both, optionally with parity and tag behind
 * them. On receipt, decode_payload undoes the escapes and checks the CRC in one pass, while
 * unescape_body returns the whole run, CRC field included, without checking it. Both readers take
 * any kFrameEsc as the end of the frame.
 */
#include "wire/frame.h"

#include "wire/crc32.h"

namespace tandro {

void append_escaped(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
  // previous holds the raw byte, not its escaped form, and restarts at zero on each call, so
  // separately appended pieces do not influence each other's escapes.
  uint8_t previous = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    if (needs_substitution(b, previous)) {
      out.push_back(kSubstitutePrefix);
      out.push_back(static_cast<uint8_t>(b ^ kSubstituteFlip));
    } else {
      out.push_back(b);
    }
    previous = b;
  }
}

void crc_field(const uint8_t* payload, size_t length, uint16_t crc_bytes, uint8_t* field, uint32_t crc_start) {
  const uint32_t crc = crc32_update(crc_start, payload, length);
  // Low byte first, so a short field keeps the low end of the CRC: 12345678h in 2 bytes goes out
  // as 78h 56h.
  for (uint16_t i = 0; i < crc_bytes && i < 4; ++i) field[i] = static_cast<uint8_t>(crc >> (8 * i));
}

void append_frame(std::vector<uint8_t>& out, uint8_t code, const uint8_t* payload, size_t length, bool resync,
                  uint16_t crc_bytes, uint32_t crc_start) {
  if (crc_bytes > 4) crc_bytes = 4;
  // Worst case: every byte is escaped into two, plus the resync byte, STX, code and terminator.
  out.reserve(out.size() + 4 + 2 * (length + crc_bytes));
  if (resync) out.push_back(kFrameEsc);
  out.push_back(kStx);
  out.push_back(code);
  // An empty payload gets no CRC field either; the frame is then just STX, code and terminator.
  if (length != 0) {
    uint8_t field[4];
    crc_field(payload, length, crc_bytes, field, crc_start);
    append_escaped(out, field, crc_bytes);
    append_escaped(out, payload, length);
  }
  out.push_back(kFrameEsc);
}

// covered is the caller's scratch buffer: its contents are replaced, and its capacity carries over
// when it is reused. Unlike in append_frame, an empty payload still gets its CRC field.
void append_fec_frame(std::vector<uint8_t>& out, uint8_t code, const uint8_t* payload, size_t length, bool resync,
                      uint16_t crc_bytes, uint32_t crc_start, const FecCodec& codec, size_t level,
                      std::vector<uint8_t>& covered) {
  if (crc_bytes > 4) crc_bytes = 4;
  uint8_t field[4];
  crc_field(payload, length, crc_bytes, field, crc_start);
  covered.assign(field, field + crc_bytes);
  covered.insert(covered.end(), payload, payload + length);
  const size_t covered_length = covered.size();
  // The parity goes behind the bytes it is made from, in the same vector: room first, so
  // that appending moves nothing it still reads.
  covered.reserve(covered_length + fec_added_bytes(covered_length, level));
  codec.append_parity(covered, covered.data(), covered_length, level);
  out.reserve(out.size() + 4 + 2 * covered.size());
  if (resync) out.push_back(kFrameEsc);
  out.push_back(kStx);
  out.push_back(code);
  // CRC field and payload are escaped in separate calls, split as in append_frame, so the same
  // bytes are escaped alike in both kinds of frame.
  append_escaped(out, covered.data(), crc_bytes);
  append_escaped(out, covered.data() + crc_bytes, length);
  append_escaped(out, covered.data() + covered_length, covered.size() - covered_length);
  out.push_back(kFrameEsc);
}

std::optional<size_t> unescape_body(const uint8_t* frame, size_t frame_length, uint8_t* dest, size_t capacity,
                                    const BodyReading& reading) {
  size_t n = 0;
  for (size_t pos = 0; pos < frame_length; ++pos) {
    uint8_t b = frame[pos];
    if (b == kFrameEsc) return n;
    // escape_at and literal_at are positions in the escaped frame. The first treats an ordinary
    // byte as a prefix, making the output one byte shorter; the second treats a prefix as data,
    // making it one longer. Either can undo the shift left by a hit on an escape. A terminator is
    // never consumed as the second half of a pair.
    if (pos == reading.escape_at && pos + 1 < frame_length && frame[pos + 1] != kFrameEsc) {
      b = static_cast<uint8_t>(frame[++pos] ^ kSubstituteFlip);
    } else if (b == kSubstitutePrefix && pos != reading.literal_at) {
      if (pos + 1 >= frame_length || frame[pos + 1] == kFrameEsc) return std::nullopt;
      b = static_cast<uint8_t>(frame[++pos] ^ kSubstituteFlip);
    }
    // Checked only once there is a byte to store, so a run that exactly fills dest still succeeds
    // when its terminator follows.
    if (n == capacity) return std::nullopt;
    dest[n++] = b;
  }
  return std::nullopt;
}

std::vector<uint8_t> encode_frame(uint8_t code, const uint8_t* payload, size_t length, bool resync,
                                  uint16_t crc_bytes, uint32_t crc_start) {
  std::vector<uint8_t> out;
  append_frame(out, code, payload, length, resync, crc_bytes, crc_start);
  return out;
}

bool decode_payload(const uint8_t* frame, size_t frame_length, uint8_t* dest, uint16_t max_length,
                    uint16_t* stored, uint16_t crc_bytes, uint32_t crc_start) {
  // *stored is not written on this path, nor when the frame ends inside the CRC field, so the
  // caller has to give it a value beforehand.
  if (max_length == 0) return true;
  size_t pos = 0;
  // Reads one substituted byte; false at the terminator, at a 1Eh that would swallow the
  // terminator, or at the end of the frame.
  auto next = [&](uint8_t* value) {
    if (pos >= frame_length) return false;
    uint8_t b = frame[pos];
    if (b == kFrameEsc) return false;
    ++pos;
    if (b == kSubstitutePrefix) {
      if (pos >= frame_length || frame[pos] == kFrameEsc) {
        pos = frame_length;  // a 1Eh before the terminator: the frame is bad
        return false;
      }
      b = static_cast<uint8_t>(frame[pos++] ^ kSubstituteFlip);
    }
    *value = b;
    return true;
  };

  uint8_t field[4] = {0, 0, 0, 0};
  for (uint16_t i = 0; i < crc_bytes && i < 4; ++i) {
    if (!next(&field[i])) return false;
  }
  uint16_t n = 0;
  uint8_t b;
  bool broken = false;
  while (n < max_length) {
    // next leaves pos alone at the terminator or the end of the frame but moves it on a lone 1Eh,
    // which is how the two stops are told apart.
    const size_t before = pos;
    if (!next(&b)) {
      broken = pos != before;  // stopped by a lone 1Eh, not by the terminator
      break;
    }
    dest[n++] = b;
  }
  // Anything beyond max_length is read off and dropped; it does not enter the CRC.
  bool overlong = false;
  if (n == max_length) {
    // Raw bytes are skipped without undoing escapes, since a single one before the terminator is
    // enough to reject the frame.
    while (pos < frame_length && frame[pos] != kFrameEsc) {
      overlong = true;
      ++pos;
    }
  }
  *stored = n;
  // pos at frame_length means no terminator was found. dest and *stored keep what was read even
  // though the result is false.
  if (broken || overlong || n == 0 || pos >= frame_length) return false;
  uint8_t expect[4];
  crc_field(dest, n, crc_bytes, expect, crc_start);
  // With crc_bytes of 0 nothing is compared, and a complete, non-empty payload passes.
  for (uint16_t i = 0; i < crc_bytes && i < 4; ++i) {
    if (expect[i] != field[i]) return false;
  }
  return true;
}

}  // namespace tandro
