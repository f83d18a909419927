/*
 * Builds the bytes and names of test files. make_contents hands over to one of three generators,
 * each drawing from the caller's Prng, so the order and sizes of earlier calls decide later bytes.
 * Names draw nothing from it and rest on a counter in FileNames.
 */
#include "soak_contents.h"

#include <cstdio>
#include <iterator>

namespace tandro::sim::soak {

namespace {

std::string random_contents(Prng& prng, size_t n) {
  std::string out(n, '\0');
  size_t i = 0;
  while (i < n) {
    uint64_t x = prng.next();
    // Shifting out the low byte first keeps the bytes independent of host byte order; for n = 10
    // the second draw fills two bytes and its other six are dropped.
    for (int k = 0; k < 8 && i < n; ++k, ++i, x >>= 8) out[i] = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string text_contents(Prng& prng, size_t n) {
  static const char* const kWords[] = {"the",    "line",  "block", "modem",   "carrier", "batch",  "file",
                                       "window", "noise", "frame", "receive", "send",    "tandro", "serial"};
  std::string out;
  out.reserve(n + 16);
  size_t column = 0;
  while (out.size() < n) {
    const std::string word = kWords[prng.below(std::size(kWords))];
    out += word;
    column += word.size() + 1;
    if (column > 60) {
      out += "\r\n";
      column = 0;
    } else {
      out += ' ';
    }
  }
  // The loop can overshoot n by up to eight bytes, so this cut may split a word or a CR LF pair.
  out.resize(n);
  return out;
}

std::string special_contents(Prng& prng, size_t n) {
  static const char kSpecial[] = {0x02, 0x11, 0x13, 0x18, 0x1B, 0x1E};
  std::string out(n, '\0');
  for (auto& c : out) c = kSpecial[prng.below(std::size(kSpecial))];
  // Runs of Control-X, which the framing must break up below the four of an abort.
  for (size_t i = 0; i + 6 < n; i += 97) out.replace(i, 5, 5, 0x18);
  return out;
}

}  // namespace

const char* contents_name(Contents c) {
  switch (c) {
    case Contents::random: return "random";
    case Contents::text: return "text";
    case Contents::special: return "special";
  }
  return "?";
}

std::string make_contents(Prng& prng, Contents c, size_t n) {
  switch (c) {
    case Contents::random: return random_contents(prng, n);
    case Contents::text: return text_contents(prng, n);
    case Contents::special: return special_contents(prng, n);
  }
  return {};
}

std::string FileNames::make(End e, const std::string& kind, const char* ext) {
  const size_t dash = kind.find('-');
  const char size = kind.empty() ? 'x' : kind[0];
  const char contents = dash == std::string::npos || dash + 1 >= kind.size() ? 'x' : kind[dash + 1];
  char text[32];
  // Both ends share the counter, so numbers don't repeat within one FileNames; with a three-letter
  // ext, names fit 12 characters up to 9999.
  std::snprintf(text, sizeof text, "%c%d-%c%c.%s", static_cast<char>(end_name(e) + ('a' - 'A')), next_++, size,
                contents, ext);
  return text;
}

}  // namespace tandro::sim::soak
