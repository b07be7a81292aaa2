#pragma once
// The real-contact request layer: confirmed real-life contacts, pairing codes, shake matching
// and the gesture token a shake submits. RealContactService holds it and catches what it lets
// through (failures of the exchange, and list answers it cannot read, propagate as exceptions).

#include "api/api_client.h"
#include "util/timestamp.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace korvelin {

struct RealContact {
    QString contactUsername;
    Timestamp verifiedAt;
    std::optional<QString> approximateLocation;
    std::optional<int> durationMinutes;
    QString verificationMethod = QStringLiteral("qr");

    // A missing "verified_at" is the clock's current local time. Throws std::runtime_error for
    // an element that is no object or a "verified_at" that is no ISO-8601 text.
    [[nodiscard]] static RealContact fromJson(const Json &object, const Clock &clock = SystemClock::instance());
    // "05. März 2026": the date as parsed, without conversion to local time.
    [[nodiscard]] QString formattedDate() const;
    friend bool operator==(const RealContact &, const RealContact &) = default;
};

struct ShakeResult {
    bool matched = false;
    std::optional<QString> contactUsername;

    [[nodiscard]] static ShakeResult fromJson(const Json &object);
    friend bool operator==(const ShakeResult &, const ShakeResult &) = default;
};

struct PairingResult {
    std::optional<QString> error;
    bool success = false;
    std::optional<QString> username;
    friend bool operator==(const PairingResult &, const PairingResult &) = default;
};

class RealContactServiceBase {
public:
    // Requests give up after 15 s and fail like any other failed exchange.
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    RealContactServiceBase();

    void setServerInfo(QString host, int port) { _api.setServerInfo(std::move(host), port); }
    [[nodiscard]] ApiClient &apiClient() { return _api; }
    [[nodiscard]] bool hasServerInfo() const { return _api.baseUrl().has_value(); }

    // Newest first; none on any status but 200 and without server information.
    [[nodiscard]] QCoro::Task<std::optional<QList<RealContact>>> loadContacts();
    [[nodiscard]] QCoro::Task<std::optional<QString>> generatePairingCode();
    [[nodiscard]] QCoro::Task<PairingResult> pairWithCode(QString code);
    [[nodiscard]] QCoro::Task<std::optional<ShakeResult>> shakeConnect(QString gestureHash);

    // 32 lower-case hex digits from the time and random numbers of the system's secure
    // generator.
    [[nodiscard]] static QString generateGestureHash(const Clock &clock = SystemClock::instance());
    // The hex form of the gesture text, cut or padded to 32 digits; exposed for tests.
    [[nodiscard]] static QString gestureHashOf(const QString &text);

    void setClock(const Clock &clock) { _clock = &clock; }

private:
    ApiClient _api;
    const Clock *_clock = &SystemClock::instance();
};

} // namespace korvelin
