/*
 * Sends the two account requests and turns each outcome into an AuthApiResult. registerAccount()
 * and recover() build a JSON body and pass it to the shared post() together with a path and the
 * function that words their errors. post() waits for the answer, returns its object on success,
 * and otherwise hands status and error code to that function.
 */
#include "accounts/auth_api.h"

#include "api/http_request.h"
#include "api/json_read.h"

#include <QUrl>

#include <exception>

namespace korvelin {

namespace {
using ErrorMapping = QString (*)(int, const std::optional<QString> &);

// The parameters are taken by value because they must live in the coroutine while it is suspended;
// references to a caller's locals could dangle by then.
QCoro::Task<AuthApiResult> post(ServiceEndpoint endpoint, QString path, Json body, ErrorMapping mapError,
                                std::chrono::milliseconds timeout)
{
    http::Request request;
    request.verb = "POST";
    request.url = QUrl(endpoint.httpsBase() + path);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(json::compact(body));
    request.ssl = endpoint.sslConfiguration();
    request.timeout = timeout;

    http::Answer answer;
    // An exception from send() means there is no status to map, so it gets a fixed text here
    // instead of going through mapError.
    try {
        answer = co_await http::send(http::makeNetworkManager(), std::move(request));
    } catch (const std::exception &) {
        co_return AuthApiResult::failure(
            QStringLiteral("Verbindung zum Server fehlgeschlagen. Bitte später erneut versuchen."));
    }
    auto object = json::parseObject(
        std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())),
        "HTTPS answer");
    // Success needs both status 200 and a parsed object. A 200 with an unreadable body falls
    // through without a code and ends in the mapping's general text; so does a 201, unless its
    // body carries a known code.
    if (answer.status == 200 && object)
        co_return AuthApiResult::success(std::move(*object));
    const auto code = object ? json::qStringMember(*object, "error") : std::nullopt;
    co_return AuthApiResult::failure(mapError(answer.status, code));
}
} // namespace

// Status 429 wins over the code; otherwise the code alone decides. A 409 with "USERNAME_TAKEN"
// gives "Benutzername bereits vergeben", while a missing or unknown code gives the general text at
// the end.
QString AuthApi::registrationError(int status, const std::optional<QString> &code)
{
    if (status == 429)
        return QStringLiteral("Zu viele Versuche, bitte später erneut");
    const QString c = code.value_or(QString());
    if (c == QLatin1String("USERNAME_TAKEN"))
        return QStringLiteral("Benutzername bereits vergeben");
    if (c == QLatin1String("WEAK_PASSWORD"))
        return QStringLiteral("Passwort: mind. 8 Zeichen");
    if (c == QLatin1String("INVALID_INVITE"))
        return QStringLiteral("Einladungscode ungültig oder bereits verbraucht");
    if (c == QLatin1String("AGE_NOT_CONFIRMED"))
        return QStringLiteral("Bitte Altersbestätigung setzen");
    if (c == QLatin1String("REGISTRATION_CLOSED"))
        return QStringLiteral("Registrierung ist derzeit geschlossen");
    if (c == QLatin1String("INVALID_USERNAME"))
        return QStringLiteral("Benutzername: 3–30 Zeichen, nur a–z 0–9 . _ -");
    return QStringLiteral("Registrierung fehlgeschlagen, bitte erneut versuchen");
}

QString AuthApi::recoveryError(int status, const std::optional<QString> &code)
{
    if (status == 429)
        return QStringLiteral("Zu viele Versuche, bitte später erneut");
    const QString c = code.value_or(QString());
    // A 401 is enough without a code, and it also outranks one: 401 with "WEAK_PASSWORD" gives
    // this text, 400 with "WEAK_PASSWORD" the password text.
    if (status == 401 || c == QLatin1String("INVALID_RECOVERY"))
        return QStringLiteral("Benutzername oder Wiederherstellungs-Code falsch");
    if (c == QLatin1String("WEAK_PASSWORD"))
        return QStringLiteral("Passwort: mind. 8 Zeichen");
    return QStringLiteral("Wiederherstellung fehlgeschlagen, bitte erneut versuchen");
}

QCoro::Task<AuthApiResult> AuthApi::registerAccount(ServiceEndpoint endpoint, RegisterRequest request)
{
    Json body = {{"username", request.username.toStdString()},
                 {"password", request.password.toStdString()},
                 {"inviteCode", request.inviteCode.toStdString()},
                 {"ageConfirmed", true}};
    // This is no coroutine itself; it hands on the task of post(). The timeout is copied at this
    // moment, so a later setTimeout() does not change a request already made.
    return post(std::move(endpoint), QStringLiteral("/api/auth/register"), std::move(body), &registrationError,
                _timeout);
}

QCoro::Task<AuthApiResult> AuthApi::recover(ServiceEndpoint endpoint, RecoverRequest request)
{
    Json body = {{"username", request.username.toStdString()},
                 {"recoveryCode", request.recoveryCode.toStdString()},
                 {"newPassword", request.newPassword.toStdString()}};
    return post(std::move(endpoint), QStringLiteral("/api/auth/recover"), std::move(body), &recoveryError, _timeout);
}

} // namespace korvelin
