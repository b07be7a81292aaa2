/*
 * Posts a password change and folds its outcome into a PasswordChangeResult: a fixed code when no
 * exchange took place or it threw, otherwise success or an error drawn from the answer.
 */
#include "services/password_service_base.h"

#include "api/json_read.h"

#include <exception>

namespace korvelin {

PasswordServiceBase::PasswordServiceBase() { _api.setTimeout(defaultTimeout); }

QCoro::Task<PasswordChangeResult> PasswordServiceBase::changePassword(QString oldPassword, QString newPassword)
{
    if (!_api.baseUrl())
        co_return PasswordChangeResult{QStringLiteral("NO_SERVER"), false};
    Json body = {{"oldPassword", oldPassword.toStdString()}, {"newPassword", newPassword.toStdString()}};
    // Declared outside the try so it can be read afterwards; the catch returns, so it is set
    // whenever the code below dereferences it.
    std::optional<ApiResponse> response;
    try {
        response = co_await _api.postJson(QStringLiteral("/api/auth/change-password"), std::move(body));
    } catch (const std::exception &) {
        co_return PasswordChangeResult{QStringLiteral("NETWORK_ERROR"), false};
    }
    if (response->statusCode() == 200)
        co_return PasswordChangeResult{std::nullopt, true};
    auto error = json::qStringMember(response->data(), "message");
    if (!error)
        error = json::qStringMember(response->data(), "error");
    co_return PasswordChangeResult{error.value_or(QStringLiteral("UNKNOWN")), false};
}

} // namespace korvelin
