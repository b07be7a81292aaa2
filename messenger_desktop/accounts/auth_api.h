#pragma once
// The two account requests that need no signed-in session: registration with an invitation
// code and recovery with the recovery code. No bearer token; each waits at most `timeout()`
// (15 s) for the whole exchange and never throws: a failure is one German text that the page
// shows unchanged. Nothing is logged (the bodies hold passwords and codes).

#include "net/service_endpoint.h"
#include "util/json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace korvelin {

class AuthApiResult {
public:
    [[nodiscard]] static AuthApiResult success(Json data) { return AuthApiResult(true, std::move(data), std::nullopt); }
    [[nodiscard]] static AuthApiResult failure(QString error) { return AuthApiResult(false, std::nullopt, std::move(error)); }

    [[nodiscard]] bool ok() const { return _ok; }
    // The answer object of a success; none for a failure.
    [[nodiscard]] const std::optional<Json> &data() const { return _data; }
    // The text of a failure; none for a success.
    [[nodiscard]] const std::optional<QString> &error() const { return _error; }

private:
    AuthApiResult(bool ok, std::optional<Json> data, std::optional<QString> error)
        : _ok(ok), _data(std::move(data)), _error(std::move(error))
    {
    }
    bool _ok;
    std::optional<Json> _data;
    std::optional<QString> _error;
};

struct RegisterRequest {
    QString username;
    QString password;
    QString inviteCode;
};

struct RecoverRequest {
    QString username;
    QString recoveryCode;
    QString newPassword;
};

class AuthApi {
public:
    AuthApi() = delete;

    // POST "https://" + host + "/api/auth/register"; "ageConfirmed" is always true.
    // (`register` is a keyword, hence the longer name.)
    [[nodiscard]] static QCoro::Task<AuthApiResult> registerAccount(ServiceEndpoint endpoint, RegisterRequest request);
    // POST "https://" + host + "/api/auth/recover".
    [[nodiscard]] static QCoro::Task<AuthApiResult> recover(ServiceEndpoint endpoint, RecoverRequest request);

    // The texts for a failed answer (status and the answer's "error" code, if any).
    [[nodiscard]] static QString registrationError(int status, const std::optional<QString> &code);
    [[nodiscard]] static QString recoveryError(int status, const std::optional<QString> &code);

    [[nodiscard]] static std::chrono::milliseconds timeout() { return _timeout; }
    static void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

private:
    static inline std::chrono::milliseconds _timeout{15000};
};

} // namespace korvelin
