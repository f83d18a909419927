// Code page 437, the character set of a PC text screen, shown as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandro::sim {

// The glyph of one screen byte as UTF-8: 00h as a blank, the control range as the PC shows
// it in video memory (a smiling face for 01h, and so on), 80h-FFh as letters, box drawing
// and symbols.
const char* cp437_glyph(uint8_t byte);
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace tandro::sim
