/*
 * Renders the agreed extensions as text in table order; both strings stay empty until the remote's
 * word is known and shares a bit.
 */
#include "wire/extensions.h"

namespace tandro {

std::string Extensions::names() const {
  std::string out;
  for (const ExtensionInfo& e : kExtensionTable) {
    if (!on(e.bit)) continue;
    if (!out.empty()) out += ' ';
    out += e.name;
  }
  return out;
}

std::string Extensions::letters() const {
  std::string out;
  for (const ExtensionInfo& e : kExtensionTable) {
    if (on(e.bit)) out += e.letter;
  }
  return out;
}

}  // namespace tandro
