#pragma once
// The fixture of the request layers' test classes: one recording responder per class, started
// once; before each case it closes the requests earlier cases left held, forgets what they
// recorded and answers its default again, so no case sees another's requests or canned answer.
// A case that fails prints what the responder received, with when. A class that needs more
// before or after each case declares its own init() or cleanup() and calls resetResponder() or
// reportIfFailed() from it.

#include "api/api_client.h"
#include "https_responder.h"

#include <QDebug>
#include <QObject>
#include <QString>
#include <QTest>

#include <optional>

namespace korvelin::testing {

// A client pointed at the responder the way the application root does it: the service host
// (with its ":port") and 443, trusting the test certificates. token: what the client's token
// provider hands out; none for a signed-out client.
inline void pointAt(ApiClient &client, const HttpsResponder &responder,
                    std::optional<QString> token = QStringLiteral("tok"))
{
    client.setServerInfo(responder.host(), 443);
    client.setSslConfiguration(responder.clientSsl());
    client.setTokenProvider([token] { return token; });
}

class ResponderTestCase : public QObject {
    Q_OBJECT
protected Q_SLOTS:
    void initTestCase() { QVERIFY(_responder.start()); }
    void init() { resetResponder(); }
    void cleanup() { reportIfFailed(); }

protected:
    void resetResponder()
    {
        _responder.dropHeld();
        _responder.clear();
        _responder.setDefaultAnswer({});
    }
    void reportIfFailed() const
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << QStringLiteral("The responder received (ms since the case began):\n") +
                                        _responder.describe();
    }

    HttpsResponder _responder;
};

} // namespace korvelin::testing
