#pragma once
// The service's key directory in miniature: each client's bridge uploads the keys of its
// signed-in user, and a bundle request answers what the service would ("keys_bundle_response"
// payload), handing out each one-time key only once.

#include "services/pre_key_bridge.h"

#include <map>
#include <optional>

namespace korvelin::test {

class KeyDirectory {
public:
    struct Upload {
        QString identityKey, identitySigningKey, signedPreKeyPublic, signedPreKeySignature;
        Json oneTimePreKeys = Json::array();
        std::int64_t signedPreKeyId = 0;
    };
    std::map<QString, Upload> uploads;
    // When set, the next bundle offers the one-time key with this id (if it is still there).
    std::optional<std::int64_t> preferredOneTimeId;
    bool offerOneTimeKeys = true;

    std::optional<Json> bundleFor(const QString &username)
    {
        auto it = uploads.find(username);
        if (it == uploads.end())
            return std::nullopt;
        Upload &u = it->second;
        Json bundle{{"identityKey", u.identityKey.toStdString()},
                    {"identitySigningKey", u.identitySigningKey.toStdString()},
                    {"signedPreKey",
                     {{"keyId", u.signedPreKeyId},
                      {"publicKey", u.signedPreKeyPublic.toStdString()},
                      {"signature", u.signedPreKeySignature.toStdString()}}}};
        if (offerOneTimeKeys && !u.oneTimePreKeys.empty()) {
            auto pick = u.oneTimePreKeys.begin();
            if (preferredOneTimeId) {
                for (auto k = u.oneTimePreKeys.begin(); k != u.oneTimePreKeys.end(); ++k)
                    if ((*k)["keyId"].get<std::int64_t>() == *preferredOneTimeId)
                        pick = k;
            }
            bundle["oneTimePreKey"] = *pick;
            u.oneTimePreKeys.erase(pick);
        }
        return bundle;
    }
};

class FakePreKeyBridge : public PreKeyBridge {
public:
    FakePreKeyBridge(KeyDirectory &directory, QString user) : _directory(directory), _user(std::move(user)) {}

    int fetches = 0;
    std::optional<Json> answerOverride; // answered instead of the directory's bundle when set
    bool answerNone = false;

    QCoro::Task<std::optional<Json>> fetchPreKeyBundle(QString username) override
    {
        ++fetches;
        if (answerNone)
            co_return std::nullopt;
        if (answerOverride) {
            // A copy by name: QCoro 0.8's co_return moves from any non-const lvalue.
            std::optional<Json> reply = answerOverride;
            co_return reply;
        }
        co_return _directory.bundleFor(username);
    }

    void uploadPreKeys(const QString &identityKey, const QString &identitySigningKey, const Json &oneTimePreKeys,
                       const QString &signedPreKeyPublic, std::int64_t signedPreKeyId,
                       const QString &signedPreKeySignature) override
    {
        _directory.uploads[_user] = {identityKey, identitySigningKey, signedPreKeyPublic, signedPreKeySignature,
                                     oneTimePreKeys, signedPreKeyId};
    }

private:
    KeyDirectory &_directory;
    QString _user;
};

} // namespace korvelin::test
