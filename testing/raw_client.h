/*
 * Connects to the service over TLS and turns its answers back into JSON for a test to check. A
 * test goes through open() or start(), then auth(), then send() or ask(); signIn() joins the first
 * two steps. Arriving texts are appended to `texts`, and every lookup by type parses that list
 * afresh, so the list is the only state behind the answers. open(), signIn() and ask() run the
 * event loop while they wait, which is what lets the socket deliver.
 */
#pragma once
// A bare WebSocket client of the local service: it keeps every text it receives, so a test sends
// hand-made frames (broken and hostile ones too) and looks at exactly what came back.

#include "dev_service_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTest>
#include <QWebSocket>

namespace korvelin::devservice::testing {

// A missing payload, or one that is not an object, gives an empty object, so chained reads yield
// defaults.
inline QJsonObject payloadOf(const QJsonObject &frame)
{
    return frame.value(QStringLiteral("payload")).toObject();
}

// The member `key` of each entry of a list ("id" of messages, "msgId" of backup entries, ...).
inline QStringList idsOf(const QJsonArray &entries, const char *key = "id")
{
    QStringList out;
    // An entry without the key, or with a value that is not a string, adds an empty string, so
    // positions match: [{"id":"a"},{}] gives "a" and "".
    for (const QJsonValue &v : entries)
        out.append(v.toObject().value(QLatin1String(key)).toString());
    return out;
}

inline QJsonObject frame(const QString &type, const QJsonObject &payload, const QString &id = {})
{
    QJsonObject f{{QStringLiteral("type"), type}, {QStringLiteral("payload"), payload}};
    // An empty id leaves the member out instead of sending "".
    if (!id.isEmpty())
        f.insert(QStringLiteral("id"), id);
    return f;
}

class RawClient {
public:
    using DevService = ::korvelin::testing::DevService;

    RawClient()
    {
        // Connected before any open, so the first text is caught too. The handler holds `this`, so
        // the client must stay at its address.
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &t) { texts.append(t); });
    }
    bool open(const DevService &service, const QString &path = QStringLiteral("/ws"))
    {
        // The spy must exist before start(), and the count is checked first because wait() only
        // notices a later signal.
        QSignalSpy connected(&socket, &QWebSocket::connected);
        start(service, path);
        if (connected.count() > 0 || connected.wait(10000))
            return true;
        qWarning() << "open failed:" << socket.errorString();
        return false;
    }
    void start(const DevService &service, const QString &path = QStringLiteral("/ws"))
    {
        start(service.host(), path);
    }
    // hostPort: "127.0.0.1:PORT".
    void start(const QString &hostPort, const QString &path = QStringLiteral("/ws"))
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // setCaCertificates() replaces the list, so the test CA is added to a copy of the default
        // roots.
        auto roots = ssl.caCertificates();
        QFile ca(DevService::caFile());
        // qFatal ends the whole test process, not just this test.
        if (!ca.open(QIODevice::ReadOnly))
            qFatal("no test CA");
        roots += QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
        ssl.setCaCertificates(roots);
        socket.setSslConfiguration(ssl);
        // Returns before the connection is up; the handshake goes on in the event loop.
        socket.open(QUrl(QStringLiteral("wss://") + hostPort + path));
    }
    void send(const QJsonObject &f)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(f).toJson(QJsonDocument::Compact)));
    }
    void send(const QString &type, const QJsonObject &payload, const QString &id = {})
    {
        send(frame(type, payload, id));
    }
    void auth(const QString &user, const QString &password, const QString &deviceId = {},
              const QString &deviceName = {}, const QString &platform = {})
    {
        QJsonObject p{{QStringLiteral("username"), user}, {QStringLiteral("password"), password}};
        // Empty optional values are left out of the payload, while username and password are sent
        // even when empty.
        if (!deviceId.isEmpty())
            p.insert(QStringLiteral("deviceId"), deviceId);
        if (!deviceName.isEmpty())
            p.insert(QStringLiteral("deviceName"), deviceName);
        if (!platform.isEmpty())
            p.insert(QStringLiteral("platform"), platform);
        send(QStringLiteral("auth"), p);
    }
    // Opens, authenticates and waits for "auth_ok".
    bool signIn(const DevService &service, const QString &user, const QString &password,
                const QString &deviceId = {}, const QString &deviceName = {}, const QString &platform = {})
    {
        if (!open(service))
            return false;
        auth(user, password, deviceId, deviceName, platform);
        // Only "auth_ok" ends the wait early; any other answer gives false after 10 s and stays in
        // `texts`.
        return QTest::qWaitFor([this] { return hasType(QStringLiteral("auth_ok")); }, 10000);
    }
    // Every received JSON frame of a type, in arrival order.
    QList<QJsonObject> framesOfType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QString &t : texts) {
            // A text that is not a JSON object parses to an empty one, whose type reads as "", so
            // it is passed over.
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.value(QStringLiteral("type")).toString() == type)
                out.append(o);
        }
        return out;
    }
    // The first received JSON frame of a type, or empty.
    QJsonObject frameOfType(const QString &type) const
    {
        const auto all = framesOfType(type);
        return all.isEmpty() ? QJsonObject{} : all.first();
    }
    QJsonObject lastOfType(const QString &type) const
    {
        const auto all = framesOfType(type);
        return all.isEmpty() ? QJsonObject{} : all.last();
    }
    [[nodiscard]] bool hasType(const QString &type) const { return !frameOfType(type).isEmpty(); }
    [[nodiscard]] qsizetype countOf(const QString &type) const { return framesOfType(type).size(); }
    // Sends a frame and waits for the next frame of the answer type; empty after 10 s.
    QJsonObject ask(const QString &type, const QJsonObject &payload, const QString &answerType = {})
    {
        const QString want = answerType.isEmpty() ? type : answerType;
        // Counted before sending, so older frames of that type do not pass for the answer: with 2
        // held, the wait ends at the third. Matching is by type alone, not by id.
        const qsizetype before = countOf(want);
        send(type, payload);
        if (!QTest::qWaitFor([&] { return countOf(want) > before; }, 10000))
            return {};
        return lastOfType(want);
    }
    // The error texts received so far.
    QStringList errors() const
    {
        QStringList out;
        // An error frame without a message still adds an empty string.
        for (const QJsonObject &e : framesOfType(QStringLiteral("error")))
            out.append(payloadOf(e).value(QStringLiteral("message")).toString());
        return out;
    }

    // Public so that a test can send text that is not valid JSON, which send() cannot produce.
    QWebSocket socket;
    QStringList texts;
};

} // namespace korvelin::devservice::testing
