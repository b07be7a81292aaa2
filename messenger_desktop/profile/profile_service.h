#pragma once
// The signed-in user's own profile values, a cache of other users' public profiles found by
// mood code, and the badge lookups beside a peer. Loads and changes what the service keeps
// through ProfileServiceBase; availability, mood-song label and interests live in memory only.
//
// GUI thread; observable (changed()). Owns its layer and its HTTPS client; the bridge (for the
// host, TLS trust and session token) is not owned. No operation throws to its caller; a service
// destroyed while a request runs ignores the answer.

#include "services/profile_service_base.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcProfile)

class WebSocketBridgeService;

struct NearbyContact {
    QString username;
};

class ProfileService : public QObject {
    Q_OBJECT
public:
    explicit ProfileService(WebSocketBridgeService &bridge, QObject *parent = nullptr);

    // Points the layer at the service host, port 443.
    void setServerInfo();
    [[nodiscard]] ProfileServiceBase &layer() { return _layer; }

    // Mood code and trust level, loaded together; completes when both have.
    QCoro::Task<void> loadAllProfileData();
    QCoro::Task<bool> updateMoodEmoji(QString emoji);
    QCoro::Task<std::optional<UserProfile>> lookupByCode(QString code);
    // True on any failure: a user is never refused for a fault of the exchange.
    QCoro::Task<bool> checkUserExists(QString userName);

    [[nodiscard]] std::optional<UserProfile> getProfile(const QString &userName) const;
    [[nodiscard]] std::optional<QString> trustEmojiForUser(const QString &jid) const;
    [[nodiscard]] std::optional<QString> moodSongLabelForUser(const QString &jid) const;
    [[nodiscard]] std::optional<QString> availabilityShortForUser(const QString &jid) const;
    [[nodiscard]] bool isNearbyForUser(const QString &jid) const;

    [[nodiscard]] const std::optional<QString> &moodCode() const { return _moodCode; }
    [[nodiscard]] const QString &moodEmoji() const { return _moodEmoji; }
    [[nodiscard]] QString fullMoodCode() const;
    [[nodiscard]] const std::optional<QString> &moodSongLabel() const { return _moodSongLabel; }
    [[nodiscard]] QStringList interests() const { return _interests; }
    [[nodiscard]] const QString &availabilityRhythm() const { return _availabilityRhythm; }
    [[nodiscard]] const QString &availabilityNote() const { return _availabilityNote; }
    [[nodiscard]] QString availabilityDisplayText() const;
    [[nodiscard]] int trustLevel() const { return _trustLevel; }
    [[nodiscard]] const QString &trustEmoji() const { return _trustEmoji; }
    [[nodiscard]] const QString &trustLabel() const { return _trustLabel; }
    [[nodiscard]] int realContactCount() const { return _realContactCount; }
    [[nodiscard]] QList<NearbyContact> nearbyContacts() const { return _nearby; }

    bool setAvailabilityRhythm(const QString &rhythm, const QString &note);
    bool setMoodSong(const QString &song, const QString &label);
    bool deleteMoodSong();
    bool setInterests(const QStringList &interests);

    // The user name of a JID: the text before the first "@" unless it starts with "@".
    [[nodiscard]] static QString userNameOf(const QString &jid);

signals:
    void changed();

private:
    QCoro::Task<void> _loadMoodCode();
    QCoro::Task<void> _loadTrustLevel();
    [[nodiscard]] const UserProfile *_cached(const QString &jid) const;

    WebSocketBridgeService &_bridge;
    ProfileServiceBase _layer;

    std::optional<QString> _moodCode;
    QString _moodEmoji = QStringLiteral("👋");
    std::optional<QString> _moodSongLabel;
    QStringList _interests;
    QString _availabilityRhythm = QStringLiteral("always");
    QString _availabilityNote;
    int _trustLevel = 0;
    QString _trustEmoji = QStringLiteral("🌱");
    QString _trustLabel = QStringLiteral("Neu");
    int _realContactCount = 0;
    QList<NearbyContact> _nearby;
    QHash<QString, UserProfile> _profiles;
};

} // namespace korvelin
