#include "config/app_config.h"

#include "korvelin_test.h"

#include <QTest>

using korvelin::AppConfig;

class AppConfigTest : public QObject {
    Q_OBJECT
private slots:
    void resolveMediaUrl_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resolved");
        const auto s = [](const char *t) { return QString::fromUtf8(t); };
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("relative") << s("uploads/a b.png") << s("https://chat.example:8443/uploads/a b.png");
        QTest::newRow("leading slash") << s("/uploads/x.ogg") << s("https://chat.example:8443/uploads/x.ogg");
        QTest::newRow("https") << s("https://cdn.example/x.png") << s("https://cdn.example/x.png");
        QTest::newRow("http") << s("http://cdn.example/x.png") << s("http://cdn.example/x.png");
        // Only the prefix counts, as stored messages carry it.
        QTest::newRow("begins with http") << s("httpdocs/x.png") << s("httpdocs/x.png");
        QTest::newRow("upper-case scheme is a path") << s("HTTPS://x") << s("https://chat.example:8443/HTTPS://x");
        // A path never moves the address off the service host.
        QTest::newRow("protocol-relative") << s("//evil.example/x") << s("https://chat.example:8443//evil.example/x");
        QTest::newRow("user info") << s("@evil.example/x") << s("https://chat.example:8443/@evil.example/x");
    }
    void resolveMediaUrl()
    {
        QFETCH(QString, path);
        QFETCH(QString, resolved);
        AppConfig::setServiceHost(QStringLiteral("chat.example:8443"));
        QCOMPARE(AppConfig::baseUrl(), QStringLiteral("https://chat.example:8443"));
        QCOMPARE(AppConfig::resolveMediaUrl(path), resolved);
        QCOMPARE(AppConfig::resolveMediaUrl(path, QStringLiteral("https://chat.example:8443")), resolved);
    }

    void serviceMediaUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loadsByItself");
        const auto s = [](const char *t) { return QString::fromUtf8(t); };
        QTest::newRow("service host") << s("https://chat.example:8443/uploads/a.png") << true;
        QTest::newRow("host in capitals") << s("https://CHAT.example:8443/uploads/a.png") << true;
        QTest::newRow("protocol-relative path stays on host") << s("https://chat.example:8443//evil.example/x") << true;
        QTest::newRow("plain http") << s("http://chat.example:8443/uploads/a.png") << false;
        QTest::newRow("other port") << s("https://chat.example/uploads/a.png") << false;
        QTest::newRow("other host") << s("https://cdn.example/a.png") << false;
        QTest::newRow("host as user info") << s("https://chat.example:8443@evil.example/a.png") << false;
        QTest::newRow("look-alike host") << s("https://chat.example.evil:8443/a.png") << false;
        QTest::newRow("file") << s("file:///etc/passwd") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void serviceMediaUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, loadsByItself);
        QCOMPARE(AppConfig::isServiceMediaUrl(url, QStringLiteral("chat.example:8443")), loadsByItself);
    }

    void defaultPortIs443()
    {
        QVERIFY(AppConfig::isServiceMediaUrl(QStringLiteral("https://chat.example/a"), QStringLiteral("chat.example")));
        QVERIFY(AppConfig::isServiceMediaUrl(QStringLiteral("https://chat.example:443/a"), QStringLiteral("chat.example")));
    }
};

KORVELIN_TEST(AppConfigTest)
#include "app_config_test.moc"
