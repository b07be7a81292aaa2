#pragma once
// Key bundles per user: "keys_upload" replaces the uploader's bundle, "keys_bundle" {username}
// answers "keys_bundle_response" with that user's bundle and hands each one-time key out once.
//
// The uploader is the authenticated connection's user, never a payload member. The answer names
// the user it is for ("username"), so a client with several requests open can pair them. With a
// state folder the bundles are kept there, the one-time keys that were handed out gone.
//
// Draining is bounded: a requester gets one one-time key per target per interval (an
// hour); a later bundle within it comes without one, as a real service hands them out.

#include "ws_hub.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

namespace korvelin::devservice {

class StateFile;

class KeyDirectory : public QObject {
    Q_OBJECT
public:
    KeyDirectory(WebSocketHub &hub, StateFile &state, QObject *parent = nullptr);

    struct Bundle {
        QString identityKey;
        QString identitySigningKey;
        QJsonObject signedPreKey;
        QJsonArray oneTimePreKeys; // handed out from the front
    };

    [[nodiscard]] const QHash<QString, Bundle> &bundles() const { return _bundles; }

    static constexpr qint64 defaultOneTimeKeyIntervalMs = 60 * 60 * 1000;
    void setOneTimeKeyInterval(qint64 ms) { _intervalMs = ms; }

private:
    void onUpload(Session &session, const QJsonObject &frame);
    void onRequest(Session &session, const QJsonObject &frame);
    void keep(const QString &user, const Bundle &bundle);
    // Whether `requester` may get one of `target`'s one-time keys now; counts it when so.
    [[nodiscard]] bool mayHandOut(const QString &requester, const QString &target);

    WebSocketHub &_hub;
    StateFile &_state;
    QHash<QString, Bundle> _bundles; // by lower-case user name
    // requester -> target -> when (on _clock) the requester last got one of the target's one-time keys
    QHash<QString, QHash<QString, qint64>> _handedOut;
    qint64 _intervalMs = defaultOneTimeKeyIntervalMs;
    QElapsedTimer _clock;
};

} // namespace korvelin::devservice
