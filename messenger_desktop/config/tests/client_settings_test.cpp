#include "config/client_settings.h"
#include "korvelin_test.h"

#include <QTest>

using korvelin::ClientSettings;

class ClientSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsReachTheLocalService()
    {
        ClientSettings s;
        const auto r = ClientSettings::load(s, {}, QProcessEnvironment());
        QVERIFY(r.ok);
        QCOMPARE(s.serviceHost, QStringLiteral("localhost:8443"));
        QCOMPARE(s.stunHosts.size(), 3);
    }
    void commandLineOverEnvironment()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("KORVELIN_SERVICE_HOST"), QStringLiteral("env.example"));
        env.insert(QStringLiteral("KORVELIN_JID_DOMAIN"), QStringLiteral("Env.Example"));
        env.insert(QStringLiteral("KORVELIN_CA_FILE"), QStringLiteral("/env/ca.pem"));
        ClientSettings s;
        const auto r = ClientSettings::load(
            s, {QStringLiteral("--service-host"), QStringLiteral("cli.example:9443"), QStringLiteral("--other"),
                QStringLiteral("--stun-hosts=a.example, b.example,,")},
            env);
        QVERIFY(r.ok);
        QCOMPARE(s.serviceHost, QStringLiteral("cli.example:9443"));
        QCOMPARE(s.jidDomain, QStringLiteral("env.example"));
        QCOMPARE(s.caFile, QStringLiteral("/env/ca.pem"));
        QCOMPARE(s.stunHosts, (QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")}));
        QCOMPARE(r.remaining, QStringList{QStringLiteral("--other")});
    }
    void callMediaSettings()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("KORVELIN_CALL_CAPTURE"), QStringLiteral("test"));
        ClientSettings s;
        QCOMPARE(s.callCapture, QStringLiteral("device"));
        QVERIFY(s.iceAddresses.isEmpty());
        const auto r =
            ClientSettings::load(s,
                                 {QStringLiteral("--call-audio-out=none"), QStringLiteral("--stun-hosts="),
                                  QStringLiteral("--ice-addresses"), QStringLiteral("127.0.0.1")},
                                 env);
        QVERIFY(r.ok);
        QCOMPARE(s.callCapture, QStringLiteral("test"));
        QCOMPARE(s.callAudioOut, QStringLiteral("none"));
        QVERIFY(s.stunHosts.isEmpty());
        QCOMPARE(s.iceAddresses, QStringList{QStringLiteral("127.0.0.1")});

        ClientSettings bad;
        const auto refused = ClientSettings::load(
            bad, {QStringLiteral("--call-capture"), QStringLiteral("camera")}, QProcessEnvironment());
        QVERIFY(!refused.ok);
        QCOMPARE(refused.error, QStringLiteral("--call-capture takes device or test"));
    }
    void audioStandIns()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("KORVELIN_AUDIO_IN"), QStringLiteral("test"));
        ClientSettings s;
        QCOMPARE(s.audioIn, QStringLiteral("device"));
        QCOMPARE(s.audioOut, QStringLiteral("device"));
        QVERIFY(ClientSettings::load(s, {QStringLiteral("--audio-out=/tmp/speakers.pcm")}, env).ok);
        QCOMPARE(s.audioIn, QStringLiteral("test"));
        QCOMPARE(s.audioOut, QStringLiteral("/tmp/speakers.pcm"));
        QVERIFY(ClientSettings::load(s, {QStringLiteral("--audio-in"), QStringLiteral("/tmp/mic.wav")}, env).ok);
        QCOMPARE(s.audioIn, QStringLiteral("/tmp/mic.wav"));

        ClientSettings bad;
        const auto refused = ClientSettings::load(bad, {QStringLiteral("--audio-in=")}, QProcessEnvironment());
        QVERIFY(!refused.ok);
        QCOMPARE(refused.error, QStringLiteral("--audio-in takes device, test or a WAV file"));
    }
    void missingValueIsAnError()
    {
        ClientSettings s;
        const auto r = ClientSettings::load(s, {QStringLiteral("--ca-file")}, QProcessEnvironment());
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("--ca-file needs a value"));
    }
};
KORVELIN_TEST(ClientSettingsTest)

#include "client_settings_test.moc"
