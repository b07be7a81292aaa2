#pragma once
// The outcome of one JSON request: the HTTP status (0 when no request was made) and the
// decoded answer object.

#include "util/json.h"

#include <QByteArray>

#include <memory>

namespace korvelin {

class ApiResponse {
public:
    // Without data the response carries the shared empty object.
    explicit ApiResponse(int statusCode = 0, std::shared_ptr<const Json> data = {});

    // The answer for a body: the decoded object, or the shared empty object when the body is
    // empty, does not decode, or decodes to anything but an object.
    [[nodiscard]] static ApiResponse fromBody(int statusCode, const QByteArray &body);

    [[nodiscard]] int statusCode() const { return _statusCode; }
    // Never changed after construction; the empty object is one instance for all responses.
    [[nodiscard]] const Json &data() const { return *_data; }
    [[nodiscard]] bool hasSharedEmptyData() const { return _data == sharedEmptyObject(); }

    [[nodiscard]] static const std::shared_ptr<const Json> &sharedEmptyObject();

private:
    int _statusCode;
    std::shared_ptr<const Json> _data;
};

} // namespace korvelin
