#pragma once
// The fixture of the request layers' test classes: one recording responder per class, started
// once; before each case it forgets what earlier cases recorded and answers its default again,
// so no case sees another's requests or canned answer. A class that needs more before each
// case declares its own init() and calls resetResponder() from it.

#include "api/api_client.h"
#include "https_responder.h"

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

protected:
    void resetResponder()
    {
        _responder.clear();
        _responder.setDefaultAnswer({});
    }

    HttpsResponder _responder;
};

} // namespace korvelin::testing
