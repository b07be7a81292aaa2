/*
 * Requests to the service and reads by the page meet in the values and the profile cache held
 * here. A request notes the generation before it waits, and its answer is written and announced
 * with changed() only if the service still exists and the generation is the same. The getters
 * answer from memory and start no request, so a peer's badge appears only after lookupByCode() has
 * cached that profile. The constructor attaches the token provider alone; the client is bound to
 * its host by setServerInfo().
 */
#include "profile/profile_service.h"

#include "services/service_bindings.h"
#include "services/websocket_bridge_service.h"

#include <exception>

namespace korvelin {

Q_LOGGING_CATEGORY(lcProfile, "korvelin.profile")

ProfileService::ProfileService(WebSocketBridgeService &bridge, QObject *parent) : QObject(parent), _bridge(bridge)
{
    _layer.apiClient().setTokenProvider(bridgeTokenProvider(_bridge));
}

void ProfileService::setServerInfo() { bindApiClient(_layer.apiClient(), _bridge); }

QCoro::Task<void> ProfileService::loadAllProfileData()
{
    QPointer<ProfileService> self(this);
    // Both start at once; each guards itself after its own wait.
    auto mood = _loadMoodCode();
    auto trust = _loadTrustLevel();
    // Waiting in turn adds no delay, since both requests are already running: answers after 200 ms
    // and 300 ms complete this after about 300 ms. Both tasks live in this coroutine's frame, so
    // nothing of the service is read between the waits.
    co_await std::move(mood);
    co_await std::move(trust);
    (void)self;
}

// An empty answer leaves the mood values as they were, without a signal or a log line; an
// exception is logged and leaves them too.
QCoro::Task<void> ProfileService::_loadMoodCode()
{
    QPointer<ProfileService> self(this);
    const quint64 generation = _generation;
    try {
        const auto answer = co_await _layer.loadMoodCode();
        if (!_current(self, generation) || !answer)
            co_return;
        _own.moodCode = answer->moodCode;
        // An answer without an emoji puts the waving hand back, even over an emoji set earlier.
        _own.moodEmoji = answer->moodEmoji.value_or(QStringLiteral("👋"));
        emit changed();
    } catch (const std::exception &e) {
        qCWarning(lcProfile).noquote() << QStringLiteral("Error loading mood code: ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> ProfileService::_loadTrustLevel()
{
    QPointer<ProfileService> self(this);
    const quint64 generation = _generation;
    try {
        const auto answer = co_await _layer.loadTrustLevel();
        if (!_current(self, generation) || !answer)
            co_return;
        // All four values change before the one signal, so a listener never sees a new level
        // beside an old label.
        _own.trustLevel = answer->level;
        _own.trustEmoji = answer->emoji;
        _own.trustLabel = answer->label;
        _own.realContactCount = answer->realContactCount;
        emit changed();
    } catch (const std::exception &e) {
        qCWarning(lcProfile).noquote() << QStringLiteral("Error loading trust level: ") + QString::fromUtf8(e.what());
    }
}

// Empty until a code is loaded, even though the emoji has a start value. With the code "K7" and
// the emoji "👋" the result is "👋-K7".
QString ProfileService::fullMoodCode() const
{
    if (!_own.moodCode)
        return {};
    return _own.moodEmoji + QLatin1Char('-') + *_own.moodCode;
}

QCoro::Task<bool> ProfileService::updateMoodEmoji(QString emoji)
{
    QPointer<ProfileService> self(this);
    const quint64 generation = _generation;
    try {
        // The emoji is passed without a move because it is needed again after the wait, when it
        // becomes the shown value.
        const bool ok = co_await _layer.updateMoodEmoji(emoji);
        if (!self)
            co_return false;
        // The service took it for the account that asked; the values shown now are another's.
        if (!_current(self, generation))
            co_return ok;
        if (ok) {
            _own.moodEmoji = emoji;
            emit changed();
        }
        co_return ok;
    } catch (const std::exception &e) {
        qCWarning(lcProfile).noquote() << QStringLiteral("Error updating mood emoji: ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

QCoro::Task<std::optional<UserProfile>> ProfileService::lookupByCode(QString code)
{
    QPointer<ProfileService> self(this);
    const quint64 generation = _generation;
    try {
        auto profile = co_await _layer.lookupByCode(std::move(code));
        if (!_current(self, generation) || !profile)
            co_return std::nullopt;
        // The key is the user name in the answer, not the code asked for, because the badge
        // lookups search by name. Looking the same user up again replaces the entry.
        _profiles.insert(profile->username, *profile);
        emit changed();
        co_return profile;
    } catch (const std::exception &e) {
        qCWarning(lcProfile).noquote() << QStringLiteral("Error looking up by code: ") + QString::fromUtf8(e.what());
        co_return std::nullopt;
    }
}

// Needs no guard: nothing of the service is touched after the wait, and the answer goes straight
// to the caller.
QCoro::Task<bool> ProfileService::checkUserExists(QString userName)
{
    try {
        co_return co_await _layer.checkUserExists(std::move(userName));
    } catch (const std::exception &) {
        co_return true;
    }
}

std::optional<UserProfile> ProfileService::getProfile(const QString &userName) const
{
    const auto it = _profiles.constFind(userName);
    if (it == _profiles.constEnd())
        return std::nullopt;
    return *it;
}

// "anna@host" has its "@" at 4 and gives "anna"; "@host" (at 0) and "anna" (at -1) come back
// whole.
QString ProfileService::userNameOf(const QString &jid)
{
    const qsizetype at = jid.indexOf(QLatin1Char('@'));
    return at > 0 ? jid.left(at) : jid;
}

// The pointer leads into the hash and holds only until the next insert or clear, so callers copy
// what they need at once and do not keep it across a wait.
const UserProfile *ProfileService::_cached(const QString &jid) const
{
    const auto it = _profiles.constFind(userNameOf(jid));
    return it == _profiles.constEnd() ? nullptr : &*it;
}

std::optional<QString> ProfileService::trustEmojiForUser(const QString &jid) const
{
    const UserProfile *p = _cached(jid);
    return p ? p->trustEmoji : std::nullopt;
}

std::optional<QString> ProfileService::moodSongLabelForUser(const QString &jid) const
{
    const UserProfile *p = _cached(jid);
    return p ? p->moodSongLabel : std::nullopt;
}

std::optional<QString> ProfileService::availabilityShortForUser(const QString &jid) const
{
    const UserProfile *p = _cached(jid);
    return p ? p->availabilityRhythm : std::nullopt;
}

bool ProfileService::isNearbyForUser(const QString &jid) const
{
    const QString name = userNameOf(jid);
    for (const auto &c : _own.nearby)
        if (c.username == name)
            return true;
    return false;
}

// The start value "always" has no branch of its own and, like an unknown rhythm, reaches the last
// line. The note counts only for "custom": "ab 14 Uhr" gives "🟡 ab 14 Uhr", an empty one "🟡
// Benutzerdefiniert".
QString ProfileService::availabilityDisplayText() const
{
    const QString &r = _own.availabilityRhythm;
    if (r == QLatin1String("mornings"))
        return QStringLiteral("🟡 Morgens");
    if (r == QLatin1String("evenings"))
        return QStringLiteral("🟢 Abends");
    if (r == QLatin1String("weekends"))
        return QStringLiteral("🟡 Wochenende");
    if (r == QLatin1String("rarely"))
        return QStringLiteral("🔴 Selten");
    if (r == QLatin1String("custom"))
        return QStringLiteral("🟡 ") + (_own.availabilityNote.isEmpty() ? QStringLiteral("Benutzerdefiniert") : _own.availabilityNote);
    return QStringLiteral("🟢 Immer erreichbar");
}

void ProfileService::clearAccountState()
{
    // A request begun at generation 0 finds 1 here afterwards and drops its answer. The signal
    // comes last, so listeners read the values already reset.
    ++_generation;
    _own = OwnValues{};
    _profiles.clear();
    emit changed();
}

bool ProfileService::setAvailabilityRhythm(const QString &rhythm, const QString &note)
{
    _own.availabilityRhythm = rhythm;
    _own.availabilityNote = note;
    emit changed();
    return true;
}

bool ProfileService::setMoodSong(const QString &, const QString &label)
{
    _own.moodSongLabel = label;
    emit changed();
    return true;
}

bool ProfileService::deleteMoodSong()
{
    _own.moodSongLabel.reset();
    emit changed();
    return true;
}

bool ProfileService::setInterests(const QStringList &interests)
{
    _own.interests = interests;
    emit changed();
    return true;
}

} // namespace korvelin
