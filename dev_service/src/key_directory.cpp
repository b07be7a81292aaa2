#include "key_directory.h"

#include "log.h"

namespace korvelin::devservice {

KeyDirectory::KeyDirectory(WebSocketHub &hub, QObject *parent) : QObject(parent), _hub(hub)
{
    _hub.setAuthenticatedHandler(QStringLiteral("keys_upload"),
                                 [this](Session &s, const QJsonObject &f) { onUpload(s, f); });
    _hub.setAuthenticatedHandler(QStringLiteral("keys_bundle"),
                                 [this](Session &s, const QJsonObject &f) { onRequest(s, f); });
}

void KeyDirectory::onUpload(Session &session, const QJsonObject &frame)
{
    const QJsonObject p = frame.value(QStringLiteral("payload")).toObject();
    const QString identityKey = p.value(QStringLiteral("identityKey")).toString();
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
        if (k.value(QStringLiteral("keyId")).isDouble() && k.value(QStringLiteral("publicKey")).isString())
            bundle.oneTimePreKeys.append(k);
    }
    qCInfo(lcDev).noquote() << QStringLiteral("keys of ") + session.user() + QStringLiteral(" stored, ") +
                                   QString::number(bundle.oneTimePreKeys.size()) + QStringLiteral(" one-time keys");
    _bundles.insert(session.user(), std::move(bundle));
}

void KeyDirectory::onRequest(Session &session, const QJsonObject &frame)
{
    const QString asked = frame.value(QStringLiteral("payload")).toObject().value(QStringLiteral("username")).toString();
    const auto user = _hub.accounts().userOfAddress(asked);
    QJsonObject answer;
    answer.insert(QStringLiteral("username"), user.value_or(asked.toLower()));
    auto it = user ? _bundles.find(*user) : _bundles.end();
    if (it != _bundles.end()) {
        answer.insert(QStringLiteral("identityKey"), it->identityKey);
        answer.insert(QStringLiteral("identitySigningKey"), it->identitySigningKey);
        answer.insert(QStringLiteral("signedPreKey"), it->signedPreKey);
        if (!it->oneTimePreKeys.isEmpty()) {
            answer.insert(QStringLiteral("oneTimePreKey"), it->oneTimePreKeys.first());
            it->oneTimePreKeys.removeFirst();
        }
    }
    // Without a bundle the answer carries only the name: the client then has none.
    WebSocketHub::sendFrame(session, QStringLiteral("keys_bundle_response"), answer);
}

} // namespace korvelin::devservice
