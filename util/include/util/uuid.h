#pragma once

#include <string>

namespace korvelin {

// A random version-4 UUID in its canonical 36-character lower-case form, drawn from the
// system's secure generator.
[[nodiscard]] std::string uuidV4();

// True for a canonical lower-case version-4 UUID text.
[[nodiscard]] bool isUuidV4(const std::string &text);

} // namespace korvelin
