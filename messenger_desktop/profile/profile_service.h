#pragma once
// The signed-in user's own profile values, a cache of other users' public profiles found by
// mood code, and the badge lookups beside a peer. Loads and changes what the service keeps
// through ProfileServiceBase; availability, mood-song label and interests live in memory only.
//
// GUI thread; observable (changed()). Owns its layer and its HTTPS client; the bridge (for the
// host, TLS trust and session token) is not owned. No operation throws to its caller; a service
// destroyed while a request runs ignores the answer. Everything it holds is the signed-in
// account's: a sign-out puts it back to its start (clearAccountState), and an answer to a
// request made before that is dropped, so nothing of one account lands in the next one's.

#include "services/profile_service_base.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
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

    [[nodiscard]] const std::optional<QString> &moodCode() const { return _own.moodCode; }
    [[nodiscard]] const QString &moodEmoji() const { return _own.moodEmoji; }
    [[nodiscard]] QString fullMoodCode() const;
    [[nodiscard]] const std::optional<QString> &moodSongLabel() const { return _own.moodSongLabel; }
    [[nodiscard]] QStringList interests() const { return _own.interests; }
    [[nodiscard]] const QString &availabilityRhythm() const { return _own.availabilityRhythm; }
    [[nodiscard]] const QString &availabilityNote() const { return _own.availabilityNote; }
    [[nodiscard]] QString availabilityDisplayText() const;
    [[nodiscard]] int trustLevel() const { return _own.trustLevel; }
    [[nodiscard]] const QString &trustEmoji() const { return _own.trustEmoji; }
    [[nodiscard]] const QString &trustLabel() const { return _own.trustLabel; }
    [[nodiscard]] int realContactCount() const { return _own.realContactCount; }
    [[nodiscard]] QList<NearbyContact> nearbyContacts() const { return _own.nearby; }

    bool setAvailabilityRhythm(const QString &rhythm, const QString &note);
    bool setMoodSong(const QString &song, const QString &label);
    bool deleteMoodSong();
    bool setInterests(const QStringList &interests);

    // The user name of a JID: the text before the first "@" unless it starts with "@".
    [[nodiscard]] static QString userNameOf(const QString &jid);

    // Sign-out: every value back to its start, the cache of other users' profiles emptied, and the
    // answers of requests still running dropped; notifies.
    void clearAccountState();

signals:
    void changed();

private:
    QCoro::Task<void> _loadMoodCode();
    QCoro::Task<void> _loadTrustLevel();
    [[nodiscard]] const UserProfile *_cached(const QString &jid) const;
    // Whether an answer to a request begun at `generation` still belongs to the account signed in.
    // Reads the service only through `self`: a destroyed one is never touched.
    [[nodiscard]] static bool _current(const QPointer<ProfileService> &self, quint64 generation)
    {
        return self && self->_generation == generation;
    }

    WebSocketBridgeService &_bridge;
    ProfileServiceBase _layer;

    // The signed-in account's own values, at their start until loaded or set.
    struct OwnValues {
        std::optional<QString> moodCode;
        QString moodEmoji = QStringLiteral("👋");
        std::optional<QString> moodSongLabel;
        QStringList interests;
        QString availabilityRhythm = QStringLiteral("always");
        QString availabilityNote;
        int trustLevel = 0;
        QString trustEmoji = QStringLiteral("🌱");
        QString trustLabel = QStringLiteral("Neu");
        int realContactCount = 0;
        QList<NearbyContact> nearby;
    };
    OwnValues _own;
    QHash<QString, UserProfile> _profiles;
    // Moves on at every sign-out.
    quint64 _generation = 0;
};

} // namespace korvelin
