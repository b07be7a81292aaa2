// The media layers against the local service over TLS: a picture that is there and one that is
// not, and a voice message fetched and handed to the audio layer.

#include "chat/bubble_bodies.h"
#include "common/audio_out.h"
#include "common/image_loader.h"
#include "common/media_fetcher.h"
#include "common/notice_bar.h"
#include "dev_service_fixture.h"
#include "fake_media.h"
#include "korvelin_test.h"
#include "net/service_endpoint.h"
#include "shots.h"
#include "test_support.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;

// Drives the picture widget, the voice bubble and the media fetcher against one local HTTPS
// service that lives for the whole class. Set-up has to come first: it starts the service, makes
// its CA part of the process-wide TLS defaults and builds loader and fetcher for the service's
// host. Both reach the same network manager through a callback. The tests then wait on the event
// loop until a result arrives and check what the widget, the fake audio layer or the callback
// received.
class MediaEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        _service = std::make_unique<korvelin::testing::DevService>();
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        ServiceEndpoint endpoint(_service->host());
        QVERIFY(endpoint.addCaFile(_service->caFile()));
        // The test CA on top of the system's roots; verification stays on.
        QSslConfiguration::setDefaultConfiguration(endpoint.sslConfiguration());
        _images = std::make_unique<NetworkImageLoader>([this] { return &_network; }, _service->host());
        _fetcher = std::make_unique<NetworkMediaFetcher>([this] { return &_network; }, _service->host());
    }
    void cleanupTestCase()
    {
        // The loader and the fetcher go before the service whose host they were built for.
        _images.reset();
        _fetcher.reset();
        _service.reset();
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("state");
        QTest::newRow("png") << QStringLiteral("/_test/media/pixel.png") << int(ImageBody::State::picture);
        QTest::newRow("404") << QStringLiteral("/_test/media/missing.png") << int(ImageBody::State::broken);
    }
    void pictures()
    {
        QFETCH(QString, path);
        const QString url = QStringLiteral("https://") + _service->host() + path;
        auto *image = new ImageBody(url, _images.get(), {}, {});
        QWidget *window = showInWindow(image, 240, 360);
        // Checked before the wait, so the wait below cannot pass on a state the picture had from
        // the start.
        QCOMPARE(image->state(), ImageBody::State::loading);
        // Waits for any end of loading, not for the expected state: a wrong result then fails at
        // once with both values instead of running out the 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(image->state() != ImageBody::State::loading, 15000);
        QFETCH(int, state);
        QCOMPARE(int(image->state()), state);
        shoot(window, QStringLiteral("chat2_e2e_picture_") + QString::fromLatin1(QTest::currentDataTag()));
        delete window;
    }

    void voicePlaysThroughTheAudioLayer()
    {
        FakeAudioOut audio;
        Json meta = Json::object();
        meta["fileUrl"] = "/_test/media/tone.wav";
        meta["duration"] = 1;
        const Message message(MessageFields{.id = QStringLiteral("voice1"),
                                            .fromJid = QStringLiteral("anna@korvelin.local"),
                                            .body = QStringLiteral("{}"),
                                            .type = MessageType::audio,
                                            .timestamp = utcAt(2026, 3, 1),
                                            .metadata = meta});
        const QString host = _service->host();
        VoiceBubble::Params params;
        params.message = message;
        params.resolveMediaUrl = [host](const QString &path) -> QString { return QStringLiteral("https://") + host + path; };
        params.media.fetcher = _fetcher.get();
        params.media.audio = &audio;
        auto *voice = new VoiceBubble(std::move(params));
        QWidget *window = showInWindow(voice, 300, 100);
        voice->togglePlay();
        // Either outcome ends the wait, so a failed fetch is reported with the notice's own text
        // rather than as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!audio.plays.isEmpty() || NoticeBar::current(voice), 15000);
        const NoticeBar *notice = NoticeBar::current(voice);
        QVERIFY2(!notice, qPrintable(notice ? notice->text() : QString()));
        QCOMPARE(audio.plays.size(), 1);
        QVERIFY(voice->isPlaying());
        // Parsing the bytes that reached the audio layer shows that the recording itself arrived,
        // not merely that something was played.
        const auto wav = parseWav(audio.plays[0].wav);
        QVERIFY(wav);
        QCOMPARE(wav->format.sampleRate, 8000);
        QCOMPARE(wav->format.channelCount, 1);
        QCOMPARE(wav->pcm.size(), 4000);
        QCOMPARE(audio.plays[0].owner.data(), voice);
        delete window;
        // The destroyed bubble ended its own playback.
        QVERIFY(!audio.currentOwner());
    }

    // The fetcher refuses what the picture rule refuses: another host or plain http.
    void foreignAddressesAreNotFetched_data()
    {
        QTest::addColumn<QString>("url");
        // Only the scheme is wrong here, as %1 becomes the service's own host.
        QTest::newRow("plain http") << QStringLiteral("http://%1/_test/media/tone.wav");
        // The host goes into the query, which gives arg() its place marker while the address still
        // names another host.
        QTest::newRow("other host") << QStringLiteral("https://example.invalid/_test/media/tone.wav?%1");
    }
    void foreignAddressesAreNotFetched()
    {
        QFETCH(QString, url);
        QObject context;
        // The outer optional tells whether the callback ran, the inner one whether it brought
        // bytes. A refusal leaves the outer set and the inner empty; a single optional could not
        // tell that from no answer yet.
        std::optional<std::optional<QByteArray>> result;
        _fetcher->fetch(QUrl(url.arg(_service->host())), &context, [&](std::optional<QByteArray> b) { result = b; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QVERIFY(!result->has_value());
    }

private:
    std::unique_ptr<korvelin::testing::DevService> _service;
    // Declared before the loader and the fetcher, so it is destroyed after them.
    QNetworkAccessManager _network;
    std::unique_ptr<NetworkImageLoader> _images;
    std::unique_ptr<NetworkMediaFetcher> _fetcher;
};
KORVELIN_TEST(MediaEndToEndTest)

#include "chat2_media_e2e_test.moc"
