// The name a file goes under on the plain wire: at most 12 bytes of code page 437.
//
// Local names are UTF-8 and may be long; the name field of the plain wire's file header
// holds 12 bytes that a receiver reads as code page 437. So, toward an end that did not
// agree long names (wire/long_name.h), a name is mapped:
//
// - each character that code page 437 has becomes its byte (é 82h, ñ A4h, ü 81h); one it
//   lacks (or a byte that is no UTF-8), and any control character, becomes "_";
// - a name that then fits in 12 bytes goes as it is;
// - a longer one is shortened to 12 bytes that keep its extension (the part after its last
//   dot, up to 4 characters): as much of the rest as fits, "~" and a number, the extension,
//   "archive.tar.gz" -> "archive~1.gz", taking the lowest number that gives a name not yet
//   used in the batch.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tandro {

inline constexpr size_t kLegacyNameMax = 12;
inline constexpr size_t kLegacyExtensionMax = 4;

// The code-page 437 form of a UTF-8 name, characters it lacks as "_".
std::string to_legacy_characters(std::string_view utf8);
// How a UTF-8 name or path is shown on the console, whose cells are code page 437: its
// characters there as their bytes, ASCII (controls too, which the console makes visible)
// as it is, any other character as "?".
std::string legacy_display(std::string_view utf8);

// The UTF-8 form of a name that came in the plain wire's name field: bytes 80h-FFh are
// code-page 437 letters (82h é, A4h ñ), never controls. Control bytes (below 20h, 7Fh) are
// kept as they are, for the name checks to refuse.
std::string legacy_to_utf8(std::string_view cp437);
// True when a plain-wire name holds a control byte: below 20h, or 7Fh.
bool has_legacy_control(std::string_view cp437);

// The name for the plain wire; `taken` says whether a name (code page 437) is already used
// in the batch, compared without regard to case.
std::string legacy_name(std::string_view utf8, const std::function<bool(const std::string&)>& taken);

// Two legacy names that a receiver on a case-blind file system would take for one.
bool same_legacy_name(std::string_view a, std::string_view b);

}  // namespace tandro
