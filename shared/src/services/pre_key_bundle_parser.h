#pragma once
// Turns the bundle object the service returns for a user into a PreKeyBundle.

#include "x3dh/x3dh.h"

#include "util/json.h"

#include <optional>

namespace korvelin {

class PreKeyBundleParser {
public:
    // None when "identityKey" is absent or null. Throws InvalidPreKeyBundleException for
    // invalid base64 and for members of the wrong JSON kind. A one-time pre-key with only its
    // id or only its key is treated as absent (both fields none).
    [[nodiscard]] static std::optional<signal::PreKeyBundle> parse(const Json &bundle);
};

} // namespace korvelin
