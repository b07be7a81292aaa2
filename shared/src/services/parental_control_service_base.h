#pragma once
// The parental-control request layer. The PIN itself travels only in the bodies of
// "verify-pin", "setup" and "disable"; every other change carries the PIN hash in
// "X-Parental-Pin". Without a known hash (or token) a guarded change sends nothing and answers
// false. ParentalControlService holds it, keeps the hash and catches what it lets through.

#include "api/api_client.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace korvelin {

// How the service answered a PIN: accepted, not the PIN, or checks refused for now (429: too
// many wrong PINs in a row).
enum class PinCheck { valid, invalid, refused };

class ParentalControlServiceBase {
public:
    // Requests give up after 15 s and fail like any other failed exchange.
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    ParentalControlServiceBase();

    void setServerInfo(QString host, int port) { _api.setServerInfo(std::move(host), port); }
    [[nodiscard]] ApiClient &apiClient() { return _api; }
    [[nodiscard]] bool hasServerInfo() const { return _api.baseUrl().has_value(); }

    // Lower-case hex SHA-256 of the PIN's UTF-8 bytes.
    [[nodiscard]] static QString hashPin(const QString &pin);

    // The decoded status object on 200; none otherwise.
    [[nodiscard]] QCoro::Task<std::optional<Json>> loadStatus();
    [[nodiscard]] QCoro::Task<bool> verifyPin(QString pin);
    // The same request, telling a refusal apart from a wrong PIN.
    [[nodiscard]] QCoro::Task<PinCheck> checkPin(QString pin);
    [[nodiscard]] QCoro::Task<bool> setupParentalControls(QString pin, QStringList allowedContacts);
    [[nodiscard]] QCoro::Task<bool> disableParentalControls(QString pin, std::optional<QString> pinHash);
    [[nodiscard]] QCoro::Task<bool> applyAgeProfile(QString profile, std::optional<QString> pinHash);

    [[nodiscard]] QCoro::Task<bool> updateEmergencyContacts(QStringList contacts, std::optional<QString> pinHash);
    [[nodiscard]] QCoro::Task<bool> updateBlockMedia(bool block, std::optional<QString> pinHash);
    [[nodiscard]] QCoro::Task<bool> updateContactMode(QString mode, std::optional<QString> pinHash);
    [[nodiscard]] QCoro::Task<bool> updateBlockedWords(QStringList words, std::optional<QString> pinHash);
    // No limit is sent as null.
    [[nodiscard]] QCoro::Task<bool> updateMessageLimit(std::optional<int> limit, std::optional<QString> pinHash);
    // Both none clears the window.
    [[nodiscard]] QCoro::Task<bool> updateTimeWindow(std::optional<QString> start, std::optional<QString> end,
                                                     std::optional<QString> pinHash);
    [[nodiscard]] QCoro::Task<bool> updatePaused(bool paused, std::optional<QString> pinHash);

    // {"X-Parental-Pin": hash} when a token is known and a hash given; none otherwise.
    [[nodiscard]] std::optional<ApiClient::Headers> pinExtraHeader(const std::optional<QString> &pinHash) const;

private:
    [[nodiscard]] QCoro::Task<bool> guarded(QByteArray verb, QString path, Json body, std::optional<QString> pinHash);

    ApiClient _api;
};

} // namespace korvelin
