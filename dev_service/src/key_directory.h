#pragma once
// Key bundles per user: "keys_upload" replaces the uploader's bundle, "keys_bundle" {username}
// answers "keys_bundle_response" with that user's bundle and hands each one-time key out once.
//
// The uploader is the authenticated connection's user, never a payload member. The answer names
// the user it is for ("username"), so a client with several requests open can pair them. With a
// state folder the bundles are kept there, the one-time keys that were handed out gone.

#include "ws_hub.h"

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

private:
    void onUpload(Session &session, const QJsonObject &frame);
    void onRequest(Session &session, const QJsonObject &frame);
    void keep(const QString &user, const Bundle &bundle);

    WebSocketHub &_hub;
    StateFile &_state;
    QHash<QString, Bundle> _bundles; // by lower-case user name
};

} // namespace korvelin::devservice
