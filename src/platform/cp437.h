// Code page 437, the PC's character set, and its Unicode forms.
//
// The program's own text (frames, bars, the alpha of its version) is code-page 437 bytes;
// terminals today speak UTF-8. Every byte has a glyph: 01h-1Fh are the PC's pictures
// (smileys, arrows), 7Fh is the house, 00h shows as a blank and FFh as a no-break space.
// Which control bytes a console interprets (CR, LF, BS, BEL) is the console's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandro {

// The Unicode code point shown for a code-page 437 byte.
char32_t cp437_to_unicode(uint8_t byte);

// Appends the UTF-8 form of the byte's glyph.
void append_cp437_as_utf8(std::string& out, uint8_t byte);

// The UTF-8 form of a run of bytes, every byte as its glyph (control bytes included).
std::string cp437_to_utf8(std::string_view cp437);

// The byte whose glyph is this code point, for the printable range (20h-7Eh and 80h-FFh);
// nothing when code page 437 has no such character.
std::optional<uint8_t> unicode_to_cp437(char32_t code_point);

}  // namespace tandro
