/*
 * Each coroutine here returns early without server information, so setServerInfo has to come
 * first; otherwise it awaits one exchange on the shared ApiClient and reads the JSON answer into a
 * value. A status other than 200 becomes none or false, except in checkUserExists, which then
 * answers true. Nothing from an answer is kept, so the client is the only state the calls share.
 */
#include "services/profile_service_base.h"

#include "api/json_read.h"

#include <QUrl>

namespace korvelin {

namespace {
int intOr(const Json &object, const char *key, int fallback)
{
    const auto value = json::intMember(object, key);
    return value ? static_cast<int>(*value) : fallback;
}
} // namespace

// Reading starts from the struct's defaults, so {"level": 2} alone gives level 2 with "🌱", "Neu"
// and both counts 0.
TrustLevelInfo TrustLevelInfo::fromJson(const Json &object)
{
    TrustLevelInfo info;
    info.level = intOr(object, "level", info.level);
    info.emoji = json::qStringMember(object, "emoji").value_or(info.emoji);
    info.label = json::qStringMember(object, "label").value_or(info.label);
    info.realContactCount = intOr(object, "realContactCount", 0);
    info.accountAgeDays = intOr(object, "accountAgeDays", 0);
    return info;
}

UserProfile UserProfile::fromJson(const Json &object)
{
    UserProfile p;
    p.username = json::qStringMember(object, "username").value_or(QString());
    p.moodCode = json::qStringMember(object, "moodCode");
    p.moodEmoji = json::qStringMember(object, "moodEmoji");
    p.moodSongLabel = json::qStringMember(object, "moodSongLabel");
    p.interests = json::textListMember(object, "interests");
    p.availabilityRhythm = json::qStringMember(object, "availabilityRhythm");
    // An absent level stays unset instead of becoming 0, so a reader can tell "not given" from a
    // real level 0.
    if (const auto level = json::intMember(object, "trustLevel"))
        p.trustLevel = static_cast<int>(*level);
    p.trustEmoji = json::qStringMember(object, "trustEmoji");
    p.trustLabel = json::qStringMember(object, "trustLabel");
    return p;
}

QString UserProfile::fullMoodCode() const
{
    if (!moodCode)
        return {};
    // The code "4711" without an emoji gives "👋-4711"; passed to lookupByCode, that text is
    // reduced to 4711 again by digitsOnly.
    return moodEmoji.value_or(QStringLiteral("👋")) + QLatin1Char('-') + *moodCode;
}

ProfileServiceBase::ProfileServiceBase() { _api.setTimeout(defaultTimeout); }

// "anna@host" gives "anna" and "a&b" gives "a%26b". checkUserExists appends the result to the
// query text as it is, so an unencoded "&" would start another parameter.
QString ProfileServiceBase::lookupQueryValue(const QString &username)
{
    const qsizetype at = username.indexOf(QLatin1Char('@'));
    const QString name = at < 0 ? username : username.left(at);
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// Compares with '0' to '9' because QChar::isDigit would also accept digits of other scripts. The
// result can therefore go into the URL without encoding.
QString ProfileServiceBase::digitsOnly(const QString &code)
{
    QString digits;
    for (const QChar c : code)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    return digits;
}

QCoro::Task<std::optional<TrustLevelInfo>> ProfileServiceBase::loadTrustLevel()
{
    if (!hasServerInfo())
        co_return std::nullopt;
    const ApiResponse response = co_await _api.getJson(QStringLiteral("/api/users/trust-level"));
    if (response.statusCode() != 200)
        co_return std::nullopt;
    co_return TrustLevelInfo::fromJson(response.data());
}

QCoro::Task<std::optional<MoodCode>> ProfileServiceBase::loadMoodCode()
{
    if (!hasServerInfo())
        co_return std::nullopt;
    const ApiResponse response = co_await _api.getJson(QStringLiteral("/api/users/mood-code"));
    if (response.statusCode() != 200)
        co_return std::nullopt;
    co_return MoodCode{json::qStringMember(response.data(), "moodCode"),
                       json::qStringMember(response.data(), "moodEmoji")};
}

// Only the status decides; false does not tell a missing server from a refused change.
QCoro::Task<bool> ProfileServiceBase::updateMoodEmoji(QString emoji)
{
    if (!hasServerInfo())
        co_return false;
    Json body = {{"emoji", emoji.toStdString()}};
    const ApiResponse response = co_await _api.putJson(QStringLiteral("/api/users/mood-emoji"), std::move(body));
    co_return response.statusCode() == 200;
}

QCoro::Task<bool> ProfileServiceBase::checkUserExists(QString username)
{
    if (!hasServerInfo() || !_api.authToken())
        co_return true;
    const ApiResponse response =
        co_await _api.getJson(QStringLiteral("/api/users/lookup?username=") + lookupQueryValue(username));
    if (response.statusCode() != 200)
        co_return true;
    // False needs a 200 answer, so a caller may read it as the server's own word and not as a
    // failed lookup.
    co_return json::isTrue(response.data(), "exists");
}

QCoro::Task<std::optional<UserProfile>> ProfileServiceBase::lookupByCode(QString code)
{
    if (!hasServerInfo())
        co_return std::nullopt;
    const QString digits = digitsOnly(code);
    if (digits.isEmpty())
        co_return std::nullopt;
    const ApiResponse response = co_await _api.getJson(QStringLiteral("/api/users/lookup-by-code?code=") + digits);
    // Status 200 alone is no hit. Without the "found" test, an answer for an unknown code would
    // become a profile with an empty user name.
    if (response.statusCode() != 200 || !json::isTrue(response.data(), "found"))
        co_return std::nullopt;
    co_return UserProfile::fromJson(response.data());
}

} // namespace korvelin
