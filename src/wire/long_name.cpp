/*
 * Builds and reads the 'O' payload with its name tail; decoding relies on the shape check to prove
 * the tail's length first.
 */
#include "wire/long_name.h"

namespace tandro {

std::vector<uint8_t> encode_header_with_name(const FileHeader& header, std::string_view name) {
  if (name.size() > kLongNameMax) {
    // The byte at the cut is the first one dropped: a two-byte character at 254 and 255 moves the
    // cut to 254.
    size_t cut = kLongNameMax;
    // Never half a character: step back over UTF-8 continuation bytes.
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  const auto head = header.encode();
  std::vector<uint8_t> out(head.begin(), head.end());
  // A length byte of 0 would fail header_shape_ok, so an empty name sends the bare header.
  if (name.empty()) return out;
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

bool header_shape_ok(const uint8_t* payload, size_t length) {
  if (length == kFileHeaderSize) return true;
  // The length is tested first, so the byte at 46 exists when it is read; an 8-byte name needs 55
  // bytes in all.
  return length >= kFileHeaderSize + 2 && length <= kLongHeaderMax && payload[kFileHeaderSize] == length - kFileHeaderSize - 1;
}

std::optional<std::string> decode_long_name(const uint8_t* payload, size_t length) {
  if (length <= kFileHeaderSize || !header_shape_ok(payload, length)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(payload) + kFileHeaderSize + 1, length - kFileHeaderSize - 1);
}

}  // namespace tandro
