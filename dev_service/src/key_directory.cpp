/*
 * Stores and hands out key bundles from a map in memory, which the constructor fills from the
 * state file before it registers the two frame handlers. An upload replaces the session user's
 * whole bundle; a request may use up a one-time key and so changes the map too. Both pass the
 * changed bundle to keep(), so the stored record follows the map.
 */
#include "key_directory.h"

#include "log.h"
#include "state_file.h"

namespace korvelin::devservice {

namespace {
constexpr const char *kArea = "keys";
}

KeyDirectory::KeyDirectory(WebSocketHub &hub, StateFile &state, QObject *parent)
    : QObject(parent), _hub(hub), _state(state)
{
    for (const StateFile::Record &r : _state.load(kArea)) {
        const QJsonObject o = r.object();
        _bundles.insert(r.key, Bundle{o.value(QStringLiteral("identityKey")).toString(),
                                      o.value(QStringLiteral("identitySigningKey")).toString(),
                                      o.value(QStringLiteral("signedPreKey")).toObject(),
                                      o.value(QStringLiteral("oneTimePreKeys")).toArray()});
    }
    // The handlers capture `this`, so the directory has to live as long as the hub can call them.
    _hub.setAuthenticatedHandler(QStringLiteral("keys_upload"),
                                 [this](Session &s, const QJsonObject &f) { onUpload(s, f); });
    _hub.setAuthenticatedHandler(QStringLiteral("keys_bundle"),
                                 [this](Session &s, const QJsonObject &f) { onRequest(s, f); });
}

void KeyDirectory::onUpload(Session &session, const QJsonObject &frame)
{
    const QJsonObject p = frame.value(QStringLiteral("payload")).toObject();
    const QString identityKey = p.value(QStringLiteral("identityKey")).toString();
    // A missing member or one that is not a string also reads as empty. The return comes before
    // any change, so an earlier bundle stays in force.
    if (identityKey.isEmpty()) {
        WebSocketHub::sendError(session, QStringLiteral("keys_upload without identityKey"));
        return;
    }
    Bundle bundle;
    bundle.identityKey = identityKey;
    bundle.identitySigningKey = p.value(QStringLiteral("identitySigningKey")).toString();
    bundle.signedPreKey = p.value(QStringLiteral("signedPreKey")).toObject();
    for (const auto &v : p.value(QStringLiteral("oneTimePreKeys")).toArray()) {
        const QJsonObject k = v.toObject();
        // Entries without a numeric keyId and a string publicKey are dropped without an error; the
        // others are kept whole, further members included.
        if (k.value(QStringLiteral("keyId")).isDouble() && k.value(QStringLiteral("publicKey")).isString())
            bundle.oneTimePreKeys.append(k);
    }
    qCInfo(lcDev).noquote() << QStringLiteral("keys of ") + session.user() + QStringLiteral(" stored, ") +
                                   QString::number(bundle.oneTimePreKeys.size()) + QStringLiteral(" one-time keys");
    // Stored before the move below, which leaves `bundle` without its contents.
    keep(session.user(), bundle);
    _bundles.insert(session.user(), std::move(bundle));
}

// Writes the whole bundle under the user's name, with the member names the constructor reads back;
// change both together.
void KeyDirectory::keep(const QString &user, const Bundle &bundle)
{
    _state.put(kArea, QString(), user,
               QJsonObject{{QStringLiteral("identityKey"), bundle.identityKey},
                           {QStringLiteral("identitySigningKey"), bundle.identitySigningKey},
                           {QStringLiteral("signedPreKey"), bundle.signedPreKey},
                           {QStringLiteral("oneTimePreKeys"), bundle.oneTimePreKeys}});
}

void KeyDirectory::onRequest(Session &session, const QJsonObject &frame)
{
    const QString asked = frame.value(QStringLiteral("payload")).toObject().value(QStringLiteral("username")).toString();
    const auto user = _hub.accounts().userOfAddress(asked);
    QJsonObject answer;
    answer.insert(QStringLiteral("username"), user.value_or(asked.toLower()));
    // An unknown address and a known user without a bundle both end at end(), so one check covers
    // them.
    auto it = user ? _bundles.find(*user) : _bundles.end();
    if (it != _bundles.end()) {
        answer.insert(QStringLiteral("identityKey"), it->identityKey);
        answer.insert(QStringLiteral("identitySigningKey"), it->identitySigningKey);
        answer.insert(QStringLiteral("signedPreKey"), it->signedPreKey);
        // With two keys left, two requests get one each; the third still gets the bundle, but
        // without "oneTimePreKey".
        if (!it->oneTimePreKeys.isEmpty()) {
            answer.insert(QStringLiteral("oneTimePreKey"), it->oneTimePreKeys.first());
            it->oneTimePreKeys.removeFirst();
            // Without this the stored record would still list the key just taken, and a later load
            // would offer it again.
            keep(it.key(), *it);
        }
    }
    // Without a bundle the answer carries only the name: the client then has none.
    WebSocketHub::sendFrame(session, QStringLiteral("keys_bundle_response"), answer);
}

} // namespace korvelin::devservice
