/*
 * Decodes one UTF-8 character from its lead byte and the continuation bytes after it, moving the
 * caller's index only on success.
 */
#include "wire/utf8.h"

#include <cstdint>

namespace tandro {

// `i` must be below s.size(): the first byte is read unchecked.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t n = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1, cp = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, cp = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, cp = b0 & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  for (size_t k = 1; k <= n; ++k) {
    if (i + k >= s.size()) return std::nullopt;
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below its `least` of 0x80, so it fails as overlong.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += n + 1;
  return cp;
}

}  // namespace tandro
