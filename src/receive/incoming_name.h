// The name an incoming file is stored under, and where.
//
// The remote's name field is cut to its first 12 bytes and then to its name part: anything
// up to the last "\", "/" or ":" (a drive or directory of the sender's) is dropped; its
// bytes 80h-FFh are code-page 437 letters and become UTF-8 (wire/legacy_name.h). With long
// names agreed, the whole name after the header takes the field's place. The
// name that is left must be an ordinary file name of ours: not empty, not "." or "..", not
// starting with "." (no remote plants a .profile in a home directory), free of control
// characters (they would reach the terminal and the transfer log), and not the name of the
// configuration file, which the next run would read from the download directory when that
// is the current directory.
//
// The local path is the download directory followed by the name, "/" separating them; an
// empty download directory means the current directory and gives the name alone. A
// download directory that is not a directory (missing, or a file) is itself the path that
// every incoming file is written to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "wire/file_header.h"

namespace tandro {

// The name part of the header's name field (bytes before the first NUL, at most 12).
std::string reduce_name(const std::array<uint8_t, kFileNameField>& field);
// The name part of a long name (wire/long_name.h): what follows its last "\", "/" or ":".
std::string reduce_long_name(std::string_view name);

// Why a reduced name may not be used, as the text the refusal message shows; nullptr when
// it may.
const char* name_refusal(std::string_view name);
// The same for a long name, which is UTF-8: it must be valid UTF-8 (no overlong forms, no
// surrogates), hold no control character (C0, DEL, C1) and no bidirectional control (which
// would make a name read other than it is), besides the rules above.
const char* long_name_refusal(std::string_view name);

// True when text names a directory. `exists_as_directory` looks a path up (without the
// trailing "/" this removes); "" and "/" are directories without a look-up.
bool is_directory_text(const std::string& text,
                       const std::function<bool(const std::string&)>& exists_as_directory);

// The local path of an incoming file named `name` for the download directory `dir`: always
// inside it, so that no file is ever written under the directory's own name (a directory
// gone since start-up makes the create fail instead).
std::string local_path(const std::string& dir, const std::string& name);

}  // namespace tandro
