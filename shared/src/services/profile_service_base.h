#pragma once
// The profile request layer: own trust level and mood code, the mood emoji, whether a user
// exists, and other users' public profiles by mood code. ProfileService holds it, adds state
// and catches what it lets through (failures of the exchange propagate as exceptions).

#include "api/api_client.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

namespace korvelin {

struct TrustLevelInfo {
    int level = 0;
    QString emoji = QStringLiteral("🌱");
    QString label = QStringLiteral("Neu");
    int realContactCount = 0;
    int accountAgeDays = 0;

    [[nodiscard]] static TrustLevelInfo fromJson(const Json &object);
    friend bool operator==(const TrustLevelInfo &, const TrustLevelInfo &) = default;
};

struct UserProfile {
    QString username;
    std::optional<QString> moodCode;
    std::optional<QString> moodEmoji;
    std::optional<QString> moodSongLabel;
    QStringList interests;
    std::optional<QString> availabilityRhythm;
    std::optional<int> trustLevel;
    std::optional<QString> trustEmoji;
    std::optional<QString> trustLabel;

    [[nodiscard]] static UserProfile fromJson(const Json &object);
    // Empty without a mood code; otherwise emoji (or "👋") + "-" + code.
    [[nodiscard]] QString fullMoodCode() const;
    friend bool operator==(const UserProfile &, const UserProfile &) = default;
};

struct MoodCode {
    std::optional<QString> moodCode;
    std::optional<QString> moodEmoji;
    friend bool operator==(const MoodCode &, const MoodCode &) = default;
};

class ProfileServiceBase {
public:
    // Requests give up after 15 s and fail like any other failed exchange.
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    ProfileServiceBase();

    void setServerInfo(QString host, int port) { _api.setServerInfo(std::move(host), port); }
    [[nodiscard]] ApiClient &apiClient() { return _api; }
    [[nodiscard]] bool hasServerInfo() const { return _api.baseUrl().has_value(); }

    [[nodiscard]] QCoro::Task<std::optional<TrustLevelInfo>> loadTrustLevel();
    [[nodiscard]] QCoro::Task<std::optional<MoodCode>> loadMoodCode();
    [[nodiscard]] QCoro::Task<bool> updateMoodEmoji(QString emoji);
    // True whenever it cannot tell (no server, no token, any status but 200).
    [[nodiscard]] QCoro::Task<bool> checkUserExists(QString username);
    // Sends the code's digits only; none without digits, without server or when not found.
    [[nodiscard]] QCoro::Task<std::optional<UserProfile>> lookupByCode(QString code);

    // The query value for a user name: the part before the first "@", percent-encoded.
    [[nodiscard]] static QString lookupQueryValue(const QString &username);
    [[nodiscard]] static QString digitsOnly(const QString &code);

private:
    ApiClient _api;
};

} // namespace korvelin
