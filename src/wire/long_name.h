// Long names (the "names" extension, wire/extensions.h): the 'O' payload with the whole name.
//
// Between two ends that agreed it, a file header ('O') is the 46-byte header of the plain
// wire (wire/file_header.h, its 13-byte name field filled as on the plain wire) followed by
// the whole name:
//
//   offset  width  field
//   0       46     the file header of the plain wire
//   46      1      L, the length of the name in bytes, 1..255
//   47      L      the name: the base name of the sender's file in UTF-8, no directory, no NUL
//
// so the payload is 47 + L bytes, 48 to 302. The receiver takes the name from the tail, in
// place of the 12 bytes of the name field, and checks it whole (receive/incoming_name.h).
// A 46-byte header without the tail is still a header, named by its name field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/file_header.h"

namespace tandro {

inline constexpr size_t kLongNameMax = 255;
inline constexpr size_t kLongHeaderMax = kFileHeaderSize + 1 + kLongNameMax;
static_assert(kLongHeaderMax == 302);

// The payload of an 'O' with `name` (cut to 255 bytes at a character boundary) after the
// header.
std::vector<uint8_t> encode_header_with_name(const FileHeader& header, std::string_view name);

// True when an 'O' payload of `length` bytes has the shape of a header: 46 bytes, or 46
// followed by a length byte that matches what follows.
bool header_shape_ok(const uint8_t* payload, size_t length);

// The long name of a well-shaped 'O' payload; nothing when it has no tail.
std::optional<std::string> decode_long_name(const uint8_t* payload, size_t length);

}  // namespace tandro
