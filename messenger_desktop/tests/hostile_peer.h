#pragma once
// One peer as a bare client, for stories of what a hostile (or only prolific) peer sends: the
// engine of its account only makes the envelopes (its session with the victim), the bare client
// sends them, and any other frame, as it likes.

#include "chat_device.h"
#include "raw_client.h"
#include "test_await.h"

#include "model/jid.h"

#include <QTest>

namespace korvelin::testing {

// A text of `length` characters that starts with its name, to tell it among others: words of
// `word` letters between blanks, or one word when `word` is 0.
inline QString peerText(const QString &name, qsizetype length, int word = 7)
{
    QString text = name + QLatin1Char(' ');
    text.reserve(length);
    while (text.size() < length)
        text += word > 0 && text.size() % (word + 1) == 0 ? QChar(u' ') : QChar(char16_t(u'a' + text.size() % 26));
    return text.left(length);
}

struct HostilePeer {
    ChatDevice keys;
    devservice::testing::RawClient raw;
    QString user;
    QString password;

    // Without a password the account's is the name followed by "-pw".
    HostilePeer(DevService &service, const QString &name, const QString &password = {})
        : keys(service, QStringLiteral("dev-") + name), user(name),
          password(password.isEmpty() ? name + QStringLiteral("-pw") : password)
    {
    }

    bool signIn(DevService &service)
    {
        return keys.signIn(service, user, password) && raw.signIn(service, user, password);
    }

    // An encrypted message under this id, sent raw without waiting for the service; false when no
    // envelope could be made.
    bool post(const QString &victimJid, const QString &id, const QString &body)
    {
        const std::optional<QByteArray> envelope = test::await(keys.chat.encryptForPeer(victimJid, body));
        if (!envelope)
            return false;
        raw.send(QStringLiteral("encrypted_message"),
                 {{QStringLiteral("destinationUser"), jidUserName(victimJid)},
                  {QStringLiteral("message"), QString::fromLatin1(envelope->toBase64())}},
                 id);
        return true;
    }

    // How many of the messages sent the service has acknowledged so far.
    [[nodiscard]] qsizetype acknowledged() { return raw.countOf(QStringLiteral("message_ack")); }

    // An encrypted message under this id, sent raw; true once the service acknowledged it.
    bool send(const QString &victimJid, const QString &id, const QString &body, int waitMs = 30000)
    {
        const qsizetype acks = acknowledged();
        return post(victimJid, id, body) && QTest::qWaitFor([&] { return acknowledged() > acks; }, waitMs);
    }
};

} // namespace korvelin::testing
