#pragma once
// The password request layer. changePassword never throws: every outcome is an error code (or
// the service's own text) with a success flag; PasswordService translates the codes.

#include "api/api_client.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace korvelin {

struct PasswordChangeResult {
    std::optional<QString> error;
    bool success = false;
    friend bool operator==(const PasswordChangeResult &, const PasswordChangeResult &) = default;
};

class PasswordServiceBase {
public:
    // A change gives up after 15 s and answers like any other failed exchange.
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    PasswordServiceBase();

    void setServerInfo(QString host, int port) { _api.setServerInfo(std::move(host), port); }
    [[nodiscard]] ApiClient &apiClient() { return _api; }

    // ("NO_SERVER", false) without server information, ("NETWORK_ERROR", false) when the
    // exchange fails, the answer's "message", else "error", else "UNKNOWN" on any status but
    // 200 (also status 0 without a token).
    [[nodiscard]] QCoro::Task<PasswordChangeResult> changePassword(QString oldPassword, QString newPassword);

private:
    ApiClient _api;
};

} // namespace korvelin
