/*
 * Turns the bytes of a PC text screen into UTF-8 by table lookup: one table for the control range,
 * one for printable ASCII, one for the upper half, with 7Fh handled on its own. The string
 * conversion walks its input a byte at a time, copying printable ASCII straight through and
 * appending the glyph for the rest. Glyph pointers lead to constant data, so a caller may keep
 * them without freeing them.
 */
#include "sim/cp437.h"

namespace tandro::sim {

namespace {

constexpr const char* kLow[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

constexpr const char* kHigh[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// The printable ASCII range, one string per byte so every glyph comes back the same way.
struct AsciiTable {
  char text[95][2];
  constexpr AsciiTable() : text{} {
    for (int i = 0; i < 95; ++i) {
      text[i][0] = static_cast<char>(0x20 + i);
      text[i][1] = '\0';
    }
  }
};
constexpr AsciiTable kAscii;

}  // namespace

const char* cp437_glyph(uint8_t byte) {
  // Each test narrows the range for the next, which keeps the index inside its table: 41h reads
  // text[33], "A", and FFh reads kHigh[127].
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return kAscii.text[byte - 0x20];
  if (byte == 0x7F) return "⌂";
  return kHigh[byte - 0x80];
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  // A starting size: é takes two bytes and ║ three, so the string may still grow.
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      out += cp437_glyph(b);
    }
  }
  return out;
}

}  // namespace tandro::sim
