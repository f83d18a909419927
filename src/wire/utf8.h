// UTF-8, as local file names are written: reading it one code point at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tandro {

// The code point of the UTF-8 text `s` at `i`, advancing `i` past it; nothing (with `i`
// left where it was) when the bytes there are no well-formed character: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, or a value above
// 10FFFFh.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i);

}  // namespace tandro
