/*
 * Checks how ServiceEndpoint derives its name, port and URLs from one host text, and how
 * certificates added with addCaFile reach the TLS configuration it hands out. The certificate
 * cases read ca.pem from the directory named by KORVELIN_TEST_CERTS and fail without it.
 */
#include "korvelin_test.h"
#include "net/service_endpoint.h"

#include <QTest>

using korvelin::ServiceEndpoint;

class ServiceEndpointTest : public QObject {
    Q_OBJECT
private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("ws");
        QTest::addColumn<QString>("https");
        // Without a port in the text, port() answers 443 while neither URL spells it out.
        QTest::newRow("plain") << "chat.example" << "chat.example" << 443 << "wss://chat.example/ws" << "https://chat.example";
        QTest::newRow("port") << "localhost:8443" << "localhost" << 8443 << "wss://localhost:8443/ws" << "https://localhost:8443";
        // The brackets are removed from the host name but have to return in the URLs, where they
        // separate the colons of an IPv6 address from the one before the port.
        QTest::newRow("ipv6") << "[::1]:9000" << "::1" << 9000 << "wss://[::1]:9000/ws" << "https://[::1]:9000";
        // An unusable port is no port: the address is invalid rather than silently another one.
        QTest::newRow("bad port") << "host:abc" << "host:abc" << 443 << "" << "https://host:abc";
    }
    void addresses()
    {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QFETCH(int, port);
        QFETCH(QString, ws);
        QFETCH(QString, https);
        ServiceEndpoint e(host);
        QCOMPARE(e.hostName(), name);
        QCOMPARE(e.port(), port);
        QCOMPARE(e.webSocketUrl().toString(), ws);
        QCOMPARE(e.httpsBase(), https);
    }
    void caFile()
    {
        ServiceEndpoint e(QStringLiteral("localhost:1"));
        QVERIFY(!e.addCaFile(QStringLiteral("/nonexistent/ca.pem")));
        const QString dir = qEnvironmentVariable("KORVELIN_TEST_CERTS");
        QVERIFY(e.addCaFile(dir + QStringLiteral("/ca.pem")));
        // One certificate after two calls: the failed one added nothing.
        QCOMPARE(e.extraCaCertificates().size(), 1);
        const auto config = e.sslConfiguration();
        QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
        QVERIFY(config.caCertificates().contains(e.extraCaCertificates().first()));
    }

    // The configuration is worked out once; a CA added afterwards is still trusted.
    void caAddedAfterTheFirstConfiguration()
    {
        ServiceEndpoint e(QStringLiteral("localhost:1"));
        // Asking for the configuration before adding the CA is the point of this case, since it
        // gives the endpoint a result to keep. The returned value is unaffected by the later
        // addition, while a new call must include the CA, and so must a copy of the endpoint.
        const auto before = e.sslConfiguration();
        QVERIFY(e.addCaFile(qEnvironmentVariable("KORVELIN_TEST_CERTS") + QStringLiteral("/ca.pem")));
        const QSslCertificate ca = e.extraCaCertificates().first();
        QVERIFY(!before.caCertificates().contains(ca));
        QVERIFY(e.sslConfiguration().caCertificates().contains(ca));
        const ServiceEndpoint copy = e;
        QVERIFY(copy.sslConfiguration().caCertificates().contains(ca));
        QCOMPARE(e.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
    }
};
KORVELIN_TEST(ServiceEndpointTest)

#include "service_endpoint_test.moc"
