/*
 * Maps file names between UTF-8 and code page 437 and fits them to the 12-byte name field.
 * legacy_name converts the characters first and measures afterwards, so the limit counts the bytes
 * sent, not those of the UTF-8 form. Nothing is kept between calls: the names already in use are
 * known only through the callback.
 */
#include "wire/legacy_name.h"

#include <cstdint>

#include "platform/cp437.h"
#include "wire/utf8.h"

namespace tandro {

std::string to_legacy_characters(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> cp = next_code_point(utf8, i);
    // On a bad sequence the loop itself steps over one byte, so it cannot stall, and decoding
    // resumes at the next byte.
    if (!cp) {
      ++i;
      out.push_back('_');
      continue;
    }
    const std::optional<uint8_t> byte = *cp >= 0x20 ? unicode_to_cp437(*cp) : std::nullopt;
    out.push_back(byte ? static_cast<char>(*byte) : '_');
  }
  return out;
}

std::string legacy_display(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> cp = next_code_point(utf8, i);
    if (!cp) {
      ++i;
      out.push_back('?');
    } else if (*cp < 0x80) {
      out.push_back(static_cast<char>(*cp));
    } else {
      const std::optional<uint8_t> byte = unicode_to_cp437(*cp);
      out.push_back(byte ? static_cast<char>(*byte) : '?');
    }
  }
  return out;
}

std::string legacy_to_utf8(std::string_view cp437) {
  std::string out;
  for (const char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      append_cp437_as_utf8(out, b);
    }
  }
  return out;
}

bool has_legacy_control(std::string_view cp437) {
  for (const char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Folds a-z only: bytes from 80h up must match exactly, so 82h and 90h (é and É) count as
// different.
bool same_legacy_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string legacy_name(std::string_view utf8, const std::function<bool(const std::string&)>& taken) {
  const std::string name = to_legacy_characters(utf8);
  if (name.size() <= kLegacyNameMax) return name;
  const size_t dot = name.rfind('.');
  std::string stem = name, extension;
  // A dot at the very start or end makes no extension; the whole name is then cut as one stem.
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    extension = "." + name.substr(dot + 1, kLegacyExtensionMax);
  }
  std::string candidate;
  for (unsigned n = 1;; ++n) {
    const std::string suffix = "~" + std::to_string(n);
    // For "abcd. photos.jpeg" the extension takes 5 bytes and "~1" takes 2, which leaves 5,
    // "abcd."; trimmed, that gives "abcd~1.jpeg".
    const size_t room = kLegacyNameMax - suffix.size() - extension.size();
    std::string head = stem.substr(0, room);
    // A cut that ends in a dot or a blank would read as a name with two extensions.
    while (head.size() > 1 && (head.back() == '.' || head.back() == ' ')) head.pop_back();
    candidate = head + suffix + extension;
    // The second test ends the search before the room could wrap below zero: with a 5-byte
    // extension, at "~100000".
    if (!taken(candidate) || suffix.size() + extension.size() >= kLegacyNameMax) return candidate;
  }
}

}  // namespace tandro
