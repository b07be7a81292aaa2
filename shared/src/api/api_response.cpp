/*
 * Turns a raw HTTP body into a response whose data can always be read as a JSON object, falling
 * back to one shared empty object.
 */
#include "api/api_response.h"

#include <QByteArray>

namespace korvelin {

// A null pointer is replaced here, which is what lets data() dereference without a check.
ApiResponse::ApiResponse(int statusCode, std::shared_ptr<const Json> data)
    : _statusCode(statusCode), _data(data ? std::move(data) : sharedEmptyObject())
{
}

ApiResponse ApiResponse::fromBody(int statusCode, const QByteArray &body)
{
    if (body.isEmpty())
        return ApiResponse(statusCode);
    auto object = json::parseObject(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                    "HTTPS answer");
    if (!object)
        return ApiResponse(statusCode);
    return ApiResponse(statusCode, std::make_shared<const Json>(std::move(*object)));
}

const std::shared_ptr<const Json> &ApiResponse::sharedEmptyObject()
{
    // hasSharedEmptyData compares pointers, so a body of "{}" decodes to its own object and does
    // not count as shared.
    static const std::shared_ptr<const Json> empty = std::make_shared<const Json>(Json::object());
    return empty;
}

} // namespace korvelin
