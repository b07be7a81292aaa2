/*
 * Sends the parental-control requests through one ApiClient and reduces each answer to a bool, a
 * PinCheck or the status object. Status, PIN check, setup and disable build their own requests;
 * the remaining changes go through guarded, which adds the PIN-hash header and sends nothing
 * unless server information, a token and a hash are all there. Only status 200 counts as success.
 * Exceptions are not caught here, so one thrown while a request is awaited reaches the awaiting
 * caller.
 */
#include "services/parental_control_service_base.h"

#include "api/json_read.h"

#include <QCryptographicHash>

namespace korvelin {

namespace {
const QString pinHeader = QStringLiteral("X-Parental-Pin");

// An absent value becomes an explicit JSON null, so the member is still in the body instead of
// being left out.
Json textOrNull(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }
} // namespace

ParentalControlServiceBase::ParentalControlServiceBase() { _api.setTimeout(defaultTimeout); }

QString ParentalControlServiceBase::hashPin(const QString &pin)
{
    // The digest is 32 bytes, so the result is 64 hex digits, all ASCII, which makes the Latin-1
    // conversion lossless.
    return QString::fromLatin1(QCryptographicHash::hash(pin.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<ApiClient::Headers> ParentalControlServiceBase::pinExtraHeader(const std::optional<QString> &pinHash) const
{
    // A missing hash and a missing token give the same empty result; guarded takes it as the
    // signal not to send.
    if (!pinHash || !_api.authToken())
        return std::nullopt;
    return ApiClient::Headers{{pinHeader, *pinHash}};
}

QCoro::Task<std::optional<Json>> ParentalControlServiceBase::loadStatus()
{
    if (!hasServerInfo())
        co_return std::nullopt;
    const ApiResponse response = co_await _api.getJson(QStringLiteral("/api/parental/status"));
    if (response.statusCode() != 200)
        co_return std::nullopt;
    co_return response.data();
}

QCoro::Task<bool> ParentalControlServiceBase::verifyPin(QString pin)
{
    const PinCheck check = co_await checkPin(std::move(pin));
    // Folds refused into false together with invalid; a caller that must tell them apart uses
    // checkPin.
    co_return check == PinCheck::valid;
}

QCoro::Task<PinCheck> ParentalControlServiceBase::checkPin(QString pin)
{
    // Without server information nothing is asked, yet the answer is the same as for a wrong PIN.
    if (!hasServerInfo())
        co_return PinCheck::invalid;
    Json body = {{"pin", pin.toStdString()}};
    const ApiResponse response = co_await _api.postJson(QStringLiteral("/api/parental/verify-pin"), std::move(body));
    // Tested before the general case below, which would otherwise report a 429 as a wrong PIN.
    if (response.statusCode() == 429)
        co_return PinCheck::refused;
    // Status 200 alone does not accept the PIN: 200 with "valid" false gives invalid, and so does
    // a 500 whatever its body holds.
    co_return response.statusCode() == 200 && json::isTrue(response.data(), "valid") ? PinCheck::valid
                                                                                      : PinCheck::invalid;
}

QCoro::Task<bool> ParentalControlServiceBase::setupParentalControls(QString pin, QStringList allowedContacts)
{
    if (!hasServerInfo())
        co_return false;
    Json body = {{"pin", pin.toStdString()}, {"allowedContacts", json::toJsonArray(allowedContacts)}};
    const ApiResponse response = co_await _api.postJson(QStringLiteral("/api/parental/setup"), std::move(body));
    co_return response.statusCode() == 200;
}

QCoro::Task<bool> ParentalControlServiceBase::disableParentalControls(QString pin, std::optional<QString> pinHash)
{
    // Unlike guarded, this needs the token but not the hash, because the PIN itself is in the
    // body. Without a hash, extra stays empty and the request goes out without the PIN header.
    if (!hasServerInfo() || !_api.authToken())
        co_return false;
    std::optional<ApiClient::Headers> extra;
    if (pinHash)
        extra = ApiClient::Headers{{pinHeader, *pinHash}};
    Json body = {{"pin", pin.toStdString()}};
    const ApiResponse response = co_await _api.postJson(QStringLiteral("/api/parental/disable"), std::move(body), extra);
    co_return response.statusCode() == 200;
}

// The shared path of the header-authorised changes. The parameters are taken by value so that they
// live in the coroutine frame across the await. "POST" selects a POST; any other verb is sent as
// PUT.
QCoro::Task<bool> ParentalControlServiceBase::guarded(QByteArray verb, QString path, Json body,
                                                      std::optional<QString> pinHash)
{
    if (!hasServerInfo())
        co_return false;
    const auto extra = pinExtraHeader(pinHash);
    if (!extra)
        co_return false;
    // The request is chosen first and awaited once at function scope: GCC 12 mishandles the
    // destruction of a co_await result inside ?: and inside nested blocks.
    QCoro::Task<ApiResponse> request = verb == "POST" ? _api.postJson(std::move(path), std::move(body), extra)
                                                      : _api.putJson(std::move(path), std::move(body), extra);
    const ApiResponse response = co_await std::move(request);
    co_return response.statusCode() == 200;
}

QCoro::Task<bool> ParentalControlServiceBase::applyAgeProfile(QString profile, std::optional<QString> pinHash)
{
    // Not a coroutine itself: it hands back guarded's task, which owns the moved arguments, so
    // nothing local has to survive the wait.
    return guarded("POST", QStringLiteral("/api/parental/age-profile"), Json{{"profile", profile.toStdString()}},
                   std::move(pinHash));
}

QCoro::Task<bool> ParentalControlServiceBase::updateEmergencyContacts(QStringList contacts, std::optional<QString> pinHash)
{
    return guarded("PUT", QStringLiteral("/api/parental/emergency-contacts"),
                   Json{{"contacts", json::toJsonArray(contacts)}}, std::move(pinHash));
}

QCoro::Task<bool> ParentalControlServiceBase::updateBlockMedia(bool block, std::optional<QString> pinHash)
{
    return guarded("PUT", QStringLiteral("/api/parental/block-media"), Json{{"block", block}}, std::move(pinHash));
}

QCoro::Task<bool> ParentalControlServiceBase::updateContactMode(QString mode, std::optional<QString> pinHash)
{
    return guarded("PUT", QStringLiteral("/api/parental/contact-mode"), Json{{"mode", mode.toStdString()}},
                   std::move(pinHash));
}

QCoro::Task<bool> ParentalControlServiceBase::updateBlockedWords(QStringList words, std::optional<QString> pinHash)
{
    return guarded("PUT", QStringLiteral("/api/parental/blocked-words"), Json{{"words", json::toJsonArray(words)}},
                   std::move(pinHash));
}

QCoro::Task<bool> ParentalControlServiceBase::updateMessageLimit(std::optional<int> limit, std::optional<QString> pinHash)
{
    // A limit of 0 is sent as the number 0 and stays distinct from none.
    return guarded("PUT", QStringLiteral("/api/parental/message-limit"),
                   Json{{"limit", limit ? Json(*limit) : Json(nullptr)}}, std::move(pinHash));
}

QCoro::Task<bool> ParentalControlServiceBase::updateTimeWindow(std::optional<QString> start, std::optional<QString> end,
                                                               std::optional<QString> pinHash)
{
    // Each end is converted on its own, so a start without an end sends the start's text and a
    // null "end".
    return guarded("PUT", QStringLiteral("/api/parental/time-window"),
                   Json{{"start", textOrNull(start)}, {"end", textOrNull(end)}}, std::move(pinHash));
}

QCoro::Task<bool> ParentalControlServiceBase::updatePaused(bool paused, std::optional<QString> pinHash)
{
    return guarded("PUT", QStringLiteral("/api/parental/pause"), Json{{"paused", paused}}, std::move(pinHash));
}

} // namespace korvelin
