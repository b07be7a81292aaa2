// The bubble bodies (file, video, image, voice with a fake audio out and fetcher), the lightbox's
// keys, pan and zoom, the WAV reader, the conversation media collector and the contact panel.

#include "chat/bubble_bodies.h"
#include "chat/contact_info_panel.h"
#include "chat/conversation_media.h"
#include "common/notice_bar.h"
#include "fake_image_loader.h"
#include "fake_media.h"
#include "korvelin_test.h"
#include "model/json_qt.h"
#include "shots.h"
#include "test_support.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;
using namespace std::chrono_literals;

namespace {

const QString peer = QStringLiteral("anna@korvelin.local");

// Builds the message the bubbles and the collector are fed. A meta that is not an object, such as
// a plain Json(), leaves the message with no metadata at all, which is how the rows for missing
// metadata are made. Two calls without an id both give "m1", and voiceNewIdStops relies on that.
Message media(MessageType type, const Json &meta, const QString &id = QStringLiteral("m1"),
              Timestamp at = utcAt(2026, 3, 1, 12))
{
    return Message(MessageFields{.id = id,
                                 .fromJid = peer,
                                 .toJid = QStringLiteral("me@korvelin.local"),
                                 .body = QStringLiteral("{}"),
                                 .type = type,
                                 .timestamp = at,
                                 .status = MessageStatus::delivered,
                                 .metadata = meta.is_object() ? std::optional<Json>(meta) : std::nullopt});
}

// Keeps the raw byte count in the text, so 2048 becomes "2048 B" and the expected strings do not
// depend on how the application rounds or names its units.
QString sizeText(qint64 bytes)
{
    return QString::number(bytes) + QStringLiteral(" B");
}

// An empty path has to stay empty. With the host put in front of it, a message without a file
// would look as if it had an address to open.
QString resolve(const QString &path)
{
    return path.isEmpty() ? QString() : QStringLiteral("https://media.test") + path;
}

// Writes a mono WAV at 8000 frames per second with a 44 byte header. The default of -1 for
// declared means the data chunk states its true size. Any value from zero up is written there
// instead, while the RIFF size still follows the real samples, so a recording that was cut short
// can be built.
QByteArray wavOf(quint16 bits, quint16 tag, const QByteArray &pcm, qint64 declared = -1)
{
    // The length is given to append because these numbers usually hold zero bytes, and a plain C
    // string would end at the first of them.
    auto le32 = [](QByteArray &o, quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        o.append(b, 4);
    };
    auto le16 = [](QByteArray &o, quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        o.append(b, 2);
    };
    QByteArray w("RIFF");
    // The size field counts what follows it: 4 bytes for WAVE, 8 + 16 for the format chunk and 8
    // for the data header make 36, then come the samples.
    le32(w, static_cast<quint32>(36 + pcm.size()));
    w.append("WAVEfmt ");
    // The format chunk holds the six fields down to the bit depth: 2 + 2 + 4 + 4 + 2 + 2 = 16
    // bytes.
    le32(w, 16);
    le16(w, tag);
    le16(w, 1);
    le32(w, 8000);
    // Bytes per second. With 16 bits this is 16000, so 16000 bytes of samples last one second.
    le32(w, 8000 * bits / 8);
    le16(w, bits / 8);
    le16(w, bits);
    w.append("data");
    le32(w, static_cast<quint32>(declared < 0 ? pcm.size() : declared));
    w.append(pcm);
    return w;
}

// A loader that fetches nothing from anywhere: every address is "another host".
class RefusingLoader final : public ImageLoader {
public:
    // Counts the call and drops the callback, so a body that did ask would stay without an answer
    // and the count would show it.
    void load(const QUrl &, QObject *, Callback) override { ++loads; }
    [[nodiscard]] bool accepts(const QUrl &) const override { return false; }
    int loads = 0;
};

} // namespace

class BubbleBodiesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row. The display time is static
    // and some tests raise it to 5000 ms, so it is put back here to keep one test from changing
    // the next.
    void init() { NoticeBar::displayTime = 50ms; }

    // The column names must match those used in fileCard, since QFETCH and QTEST look the values
    // up by name. Glyphs are stored as int, and the test casts its own value the same way before
    // comparing.
    void fileCard_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("glyph");
        QTest::addColumn<QString>("url");
        Json pdf = Json::object();
        pdf["fileName"] = "a.pdf";
        pdf["fileType"] = "application/pdf";
        pdf["fileSize"] = 2048;
        pdf["fileUrl"] = "/files/a.pdf";
        QTest::newRow("pdf") << media(MessageType::file, pdf) << QStringLiteral("a.pdf")
                             << QStringLiteral("2048 B · application/pdf") << int(ChatGlyph::pdf)
                             << QStringLiteral("https://media.test/files/a.pdf");
        // Json() is null, so the message carries no metadata and each part of the card falls back:
        // a general name, zero bytes, a general type, and no address.
        QTest::newRow("no metadata") << media(MessageType::file, Json()) << QStringLiteral("Datei")
                                     << QStringLiteral("0 B · application/octet-stream") << int(ChatGlyph::document)
                                     << QString();
        Json odd = Json::object();
        odd["fileName"] = 42; // not a text: the default
        odd["fileType"] = "audio/ogg";
        // A size with a fraction is cut, not rounded: 1536.7 has to show as 1536.
        odd["fileSize"] = 1536.7;
        odd["fileUrl"] = "/x";
        QTest::newRow("odd kinds") << media(MessageType::file, odd) << QStringLiteral("Datei")
                                   << QStringLiteral("1536 B · audio/ogg") << int(ChatGlyph::music)
                                   << QStringLiteral("https://media.test/x");
    }
    // Checks what the card reads from the message, then clicks it. The tap has to hand over the
    // resolved address, not the path from the metadata.
    void fileCard()
    {
        QFETCH(Message, message);
        QStringList taps;
        auto *card = new FileBubble({message, false, resolve, sizeText, [&](const QString &u) { taps << u; }});
        QWidget *window = showInWindow(card, 320, 100);
        QTEST(card->fileName(), "name");
        QTEST(card->detailLine(), "detail");
        QTEST(int(card->glyph()), "glyph");
        QTEST(card->url(), "url");
        QTest::mouseClick(card, Qt::LeftButton);
        QFETCH(QString, url);
        // A card without an address takes the click but must not report it, so the "no metadata"
        // row expects an empty list, not a list with one empty string.
        QCOMPARE(taps, url.isEmpty() ? QStringList() : QStringList{url});
        // The first character of the row's tag is turned into its character code, so "pdf" ends in
        // 112. The rows start with p, n and o and get different names; a new row with one of these
        // letters would share a shot name.
        shoot(window, QStringLiteral("chat2_body_file_") + QString::number(QTest::currentDataTag()[0]));
        delete window;
    }

    void iconForMimeType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("glyph");
        QTest::newRow("pdf") << QStringLiteral("application/pdf") << int(ChatGlyph::pdf);
        QTest::newRow("image") << QStringLiteral("image/png") << int(ChatGlyph::image);
        QTest::newRow("video") << QStringLiteral("video/mp4") << int(ChatGlyph::film);
        QTest::newRow("audio") << QStringLiteral("audio/wav") << int(ChatGlyph::music);
        QTest::newRow("other") << QStringLiteral("text/plain") << int(ChatGlyph::document);
    }
    void iconForMimeType()
    {
        // The first three kinds beside pdf are told by the part before the slash, and text/plain
        // stands for whatever has no glyph of its own.
        QFETCH(QString, type);
        QTEST(int(FileBubble::iconForMimeType(type)), "glyph");
    }

    // With nothing but an address in the metadata, the body supplies a video's name and type in
    // place of the general file defaults.
    void videoDefaultsAndTapThroughPlaySign()
    {
        Json meta = Json::object();
        meta["fileUrl"] = "/files/v.mp4";
        QStringList taps;
        auto *video = new VideoBody({media(MessageType::video, meta), true, resolve, sizeText,
                                     [&](const QString &u) { taps << u; }});
        QWidget *window = showInWindow(video, 320, 100);
        QCOMPARE(video->card()->fileName(), QStringLiteral("Video"));
        QCOMPARE(video->card()->fileType(), QStringLiteral("video/mp4"));
        QCOMPARE(video->card()->detailLine(), QStringLiteral("0 B · video/mp4"));
        // Through the window, so the click lands where the play sign lies.
        const QPoint centre = video->playSign()->mapTo(window, video->playSign()->rect().center());
        // Sending the click to the widget itself would skip hit testing. Sent to the native window
        // at the sign's mapped centre, it reaches whatever lies on top there, so the test fails if
        // the play sign swallows the click. Exactly one tap must arrive.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(taps, QStringList{QStringLiteral("https://media.test/files/v.mp4")});
        shoot(window, QStringLiteral("chat2_body_video"));
        delete window;
    }

    // Takes three bodies through the states: one that gets its picture, one whose load fails and
    // one with no address. The order matters, since the tap list and the loader's queue are
    // carried from one to the next.
    void imageBody()
    {
        FakeImageLoader loader;
        QStringList taps;
        Json meta = Json::object();
        meta["fileUrl"] = "/files/p.png";
        auto *image = new ImageBody(resolve(QStringLiteral("/files/p.png")), &loader, [&](const QString &u) { taps << u; }, {});
        QWidget *window = showInWindow(image, 240, 360);
        QCOMPARE(image->state(), ImageBody::State::loading);
        QImage wide(400, 100, QImage::Format_RGB32);
        wide.fill(Qt::darkCyan);
        // The fake holds the request until it is answered, which is why the loading state can be
        // checked first. The new state is expected as soon as this call returns, without running
        // the event loop.
        loader.answer(wide);
        QCOMPARE(image->state(), ImageBody::State::picture);
        // 200 x 50 would be too flat: held at 80.
        QCOMPARE(image->height(), 80);
        QTest::mouseClick(image, Qt::LeftButton);
        QCOMPARE(taps, QStringList{QStringLiteral("https://media.test/files/p.png")});

        auto *failed = new ImageBody(QStringLiteral("https://media.test/x.png"), &loader, {}, {});
        failed->show();
        // An empty answer stands for a failed load. The first body's request has been answered
        // already, so this one goes to the second body.
        loader.answer(std::nullopt);
        QCOMPARE(failed->state(), ImageBody::State::broken);
        delete failed;

        // Without an address there is nothing to load or open. The body keeps a fixed height of
        // 200, the click leaves the tap count at the 1 from the first picture, and the loader has
        // no request waiting.
        auto *none = new ImageBody(QString(), &loader, [&](const QString &u) { taps << u; }, {});
        QCOMPARE(none->state(), ImageBody::State::placeholder);
        QCOMPARE(none->height(), 200);
        QTest::mouseClick(none, Qt::LeftButton);
        QCOMPARE(taps.size(), 1);
        QVERIFY(loader.requests.empty());
        delete none;
        delete window;
    }

    // A picture from elsewhere is not fetched; it shows as a link the person may open.
    void foreignImageIsALink()
    {
        // The body has to ask accepts before it loads. Both callbacks are given so that the test
        // can tell which one a click uses: the link list must get the address and the image list
        // must stay empty.
        RefusingLoader loader;
        QStringList links;
        QStringList images;
        auto *image = new ImageBody(QStringLiteral("http://tracker.example/p.png"), &loader,
                                    [&](const QString &u) { images << u; }, [&](const QString &u) { links << u; });
        QWidget *window = showInWindow(image, 240, 200);
        QCOMPARE(image->state(), ImageBody::State::link);
        QCOMPARE(loader.loads, 0);
        QTest::mouseClick(image, Qt::LeftButton);
        QCOMPARE(links, QStringList{QStringLiteral("http://tracker.example/p.png")});
        QVERIFY(images.isEmpty());
        shoot(window, QStringLiteral("chat2_body_image_link"));
        delete window;
    }

    // A duration may be a number or a text holding a number, and fractions are cut. Where it is
    // missing, not a number or negative, the bubble shows one second, so the text does not drop to
    // 0:00 or below.
    void voiceDuration_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("text");
        auto with = [](Json d) {
            Json meta = Json::object();
            meta["duration"] = std::move(d);
            return media(MessageType::audio, meta);
        };
        QTest::newRow("65") << with(65) << QStringLiteral("1:05");
        QTest::newRow("text 12") << with("12") << QStringLiteral("0:12");
        QTest::newRow("3.9") << with(3.9) << QStringLiteral("0:03");
        QTest::newRow("missing") << media(MessageType::audio, Json()) << QStringLiteral("0:01");
        QTest::newRow("text not a number") << with("lang") << QStringLiteral("0:01");
        QTest::newRow("negative") << with(-5) << QStringLiteral("0:01");
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The text has room for minutes and
        // seconds, and the full hour does not appear in it.
        QTest::newRow("an hour and a bit") << with(3725) << QStringLiteral("2:05");
    }
    void voiceDuration()
    {
        QFETCH(Message, message);
        // Neither a window, a fetcher nor an audio out is given, so the texts and tooltips have to
        // be ready from construction alone.
        VoiceBubble voice({message, false, resolve, {}});
        QTEST(voice.durationText(), "text");
        QCOMPARE(voice.playButton()->toolTip(), QStringLiteral("Abspielen"));
        QCOMPARE(voice.saveButton()->toolTip(), QStringLiteral("Speichern"));
    }

    // The recording really plays, through the audio layer, from its resolved address.
    void voicePlaysPausesAndEnds()
    {
        FakeAudioOut audio;
        FakeFetcher fetcher;
        // 16000 bytes at 16 bit mono are one second of silence, while the metadata below says 4.
        // The fake does not run out by itself here; the end comes when the test calls reachEnd.
        const QByteArray wav = wavOf(16, 1, QByteArray(16000, '\0'));
        fetcher.files.insert(QStringLiteral("https://media.test/files/v.wav"), wav);
        Json meta = Json::object();
        meta["fileUrl"] = "/files/v.wav";
        meta["duration"] = 4;
        auto *voice = new VoiceBubble({media(MessageType::audio, meta), true, resolve, {.fetcher = &fetcher, .audio = &audio}});
        // Four seconds leave the bar well short of its end while the test looks at it, so the
        // first pause happens in the middle of the recording.
        voice->setAnimationDuration(4000ms);
        QWidget *window = showInWindow(voice, 300, 100);

        voice->togglePlay();
        // Checked straight after the toggle: the fake fetcher answers within the call, so no
        // waiting is needed between fetching and playing.
        QVERIFY(voice->isPlaying());
        QCOMPARE(audio.plays.size(), 1);
        QCOMPARE(audio.plays[0].wav, wav);
        QCOMPARE(audio.plays[0].options.start, 0ms);
        QCOMPARE(voice->playButton()->toolTip(), QStringLiteral("Pause"));
        // The bar moves by an animation and needs the event loop. The long limit is just a ceiling
        // for slow machines, as the wait ends once the progress leaves zero.
        QTRY_VERIFY_WITH_TIMEOUT(voice->progress() > 0, 30000);
        shoot(window, QStringLiteral("chat2_body_voice_playing"));

        voice->togglePlay();
        QVERIFY(!voice->isPlaying());
        QCOMPARE(audio.stops, 1);
        const qreal held = voice->progress();
        QVERIFY(held > 0);
        // Gives an animation that was still running the chance to move the bar. The value taken
        // before must then be unchanged, which shows that the pause stopped the bar as well as the
        // sound.
        QCoreApplication::processEvents();
        QCOMPARE(voice->progress(), held);

        // On from where it stopped, without fetching again.
        voice->togglePlay();
        QCOMPARE(audio.plays.size(), 2);
        // The start offset has to come from the held progress. A start of 0 ms would play the
        // recording from the beginning again while the bar stood further on.
        QVERIFY(audio.plays[1].options.start > 0ms);
        // Still one request after two plays, so the bubble must keep the bytes of the first fetch.
        QCOMPARE(fetcher.requests.size(), 1);

        // The samples ran out: play sign again, bar empty.
        audio.reachEnd();
        QVERIFY(!voice->isPlaying());
        QCOMPARE(voice->progress(), 0.0);
        QCOMPARE(voice->playButton()->toolTip(), QStringLiteral("Abspielen"));

        // The bar reaching its end also ends the sound.
        voice->setAnimationDuration(5ms);
        voice->togglePlay();
        // The fake reports no end this time, so the stop can come from the bar alone. After 5 ms
        // the bubble has to reset its own state and also give up the audio out, which the check
        // for no current owner confirms.
        QTRY_VERIFY_WITH_TIMEOUT(!voice->isPlaying(), 30000);
        QCOMPARE(voice->progress(), 0.0);
        QVERIFY(!audio.currentOwner());
        delete window;
    }

    // One row for each stage that can fail. With known false the fetcher has no such file; with
    // refuse true the bytes arrive but the audio out declines them. Each stage has its own notice
    // text.
    void voiceFailuresShowANotice_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("notice");
        QTest::newRow("not fetched") << false << false << QStringLiteral("Sprachnachricht konnte nicht geladen werden");
        QTest::newRow("not playable") << true << true << QStringLiteral("Sprachnachricht konnte nicht abgespielt werden");
    }
    void voiceFailuresShowANotice()
    {
        QFETCH(bool, known);
        QFETCH(bool, refuse);
        FakeAudioOut audio;
        audio.refuse = refuse;
        FakeFetcher fetcher;
        if (known)
            fetcher.files.insert(QStringLiteral("https://media.test/v.wav"), QByteArray("RIFF"));
        Json meta = Json::object();
        meta["fileUrl"] = "/v.wav";
        // The 50 ms set in init could run out before the text is read, so the notice is kept up
        // longer here.
        NoticeBar::displayTime = 5000ms;
        auto *voice = new VoiceBubble({media(MessageType::audio, meta), false, resolve, {.fetcher = &fetcher, .audio = &audio}});
        QWidget *window = showInWindow(voice, 300, 120);
        voice->togglePlay();
        // A failed start must leave the bubble stopped. If it claimed to play, the next press
        // would count as a pause instead of a new try.
        QVERIFY(!voice->isPlaying());
        QVERIFY(NoticeBar::current(voice));
        QTEST(NoticeBar::current(voice)->text(), "notice");
        delete window;
    }

    // Saves three times with one bubble: to a folder that can be written, with the choice
    // cancelled, and to a folder that does not exist.
    void voiceSaves()
    {
        FakeFetcher fetcher;
        const QByteArray wav = wavOf(16, 1, QByteArray(800, '\1'));
        fetcher.files.insert(QStringLiteral("https://media.test/v.wav"), wav);
        QTemporaryDir dir;
        QString asked;
        // Both variables are captured by reference in the picker below, so the test can change
        // what the person "chooses" between clicks. An empty optional means the choice was
        // cancelled.
        std::optional<QString> answer = dir.filePath(QStringLiteral("gespeichert.wav"));
        Json meta = Json::object();
        meta["fileUrl"] = "/v.wav";
        meta["fileName"] = "../../etc/voice_1.wav";
        // No audio out is given, so saving must not depend on being able to play.
        MediaContext context{.fetcher = &fetcher,
                             .pickSavePath = [&](QWidget *, const QString &suggested) {
                                 asked = suggested;
                                 return answer;
                             }};
        auto *voice = new VoiceBubble({media(MessageType::audio, meta), false, resolve, context});
        NoticeBar::displayTime = 5000ms;
        QWidget *window = showInWindow(voice, 300, 120);
        voice->saveButton()->click();
        // A peer's name suggests only a name, never a folder.
        QCOMPARE(asked, QStringLiteral("voice_1.wav"));
        // The file is read right after the click, so picking, fetching and writing must all be
        // finished when the click returns.
        QFile file(*answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), wav);
        QCOMPARE(NoticeBar::current(voice)->text(), QStringLiteral("Sprachnachricht gespeichert"));

        // Cancelled: nothing is fetched or written.
        answer.reset();
        // The count is taken just before the click and compared just after, which makes the check
        // hold whether or not the first save kept its bytes.
        const auto before = fetcher.requests.size();
        voice->saveButton()->click();
        QCOMPARE(fetcher.requests.size(), before);

        // A folder that cannot be written: a notice, no file.
        answer = dir.filePath(QStringLiteral("fehlt/da.wav"));
        voice->saveButton()->click();
        QCOMPARE(NoticeBar::current(voice)->text(), QStringLiteral("Sprachnachricht konnte nicht gespeichert werden"));
        QVERIFY(!QFile::exists(*answer));
        delete window;
    }

    // Redraws hand a bubble new parameters often, and the message id decides whether that may
    // disturb the sound. Passing the first message again must not interrupt it.
    void voiceNewIdStops()
    {
        FakeAudioOut audio;
        FakeFetcher fetcher;
        fetcher.files.insert(QStringLiteral("https://media.test/v.wav"), wavOf(16, 1, QByteArray(1600, '\0')));
        Json meta = Json::object();
        meta["fileUrl"] = "/v.wav";
        meta["duration"] = 9;
        VoiceBubble voice({media(MessageType::audio, meta), false, resolve, {.fetcher = &fetcher, .audio = &audio}});
        voice.togglePlay();
        QVERIFY(voice.isPlaying());
        // The same id (a redraw) plays on; another id stops and keeps the duration.
        voice.setParams({media(MessageType::audio, meta), false, resolve, {.fetcher = &fetcher, .audio = &audio}});
        QVERIFY(voice.isPlaying());
        Json other = meta;
        // A length other than the first 9 seconds, so the text at the end tells which one is in
        // use: "0:09" for the kept one, "0:30" for the new one.
        other["duration"] = 30;
        voice.setParams({media(MessageType::audio, other, QStringLiteral("m2")), false, resolve,
                         {.fetcher = &fetcher, .audio = &audio}});
        QVERIFY(!voice.isPlaying());
        QCOMPARE(voice.progress(), 0.0);
        QCOMPARE(voice.durationText(), QStringLiteral("0:09"));
        QVERIFY(!audio.currentOwner());
    }

    // The first three rows are files the reader takes, and the others must give no result. For
    // those the byte count of 0 is a filler, as parseWav compares the count only when there is
    // data.
    void parseWav_data()
    {
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("pcmBytes");
        QTest::newRow("16 bit") << wavOf(16, 1, QByteArray(100, '\0')) << true << 100;
        // Format tag 3 is IEEE float in the WAV format, and tag 1 is plain PCM.
        QTest::newRow("float") << wavOf(32, 3, QByteArray(40, '\0')) << true << 40;
        // The header promises 1000 bytes but 101 follow. The reader has to limit itself to what is
        // there and then drop the odd byte, since a 16 bit mono frame takes 2: 101 becomes 100.
        QTest::newRow("cut short keeps whole frames") << wavOf(16, 1, QByteArray(101, '\0'), 1000) << true << 100;
        QTest::newRow("24 bit is not played") << wavOf(24, 1, QByteArray(30, '\0')) << false << 0;
        QTest::newRow("compressed") << wavOf(16, 2, QByteArray(30, '\0')) << false << 0;
        QTest::newRow("not RIFF") << QByteArray("OggS0000WAVE") << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        // The length is spelled out because the literal contains zero bytes and would otherwise
        // end after the first one. Its 24 bytes are six groups of four, with a data chunk where
        // the format chunk should come first. Without a format the samples cannot be read.
        QByteArray noFmt("RIFF\x10\0\0\0WAVEdata\x04\0\0\0abcd", 24);
        QTest::newRow("data before format") << noFmt << false << 0;
        // The unknown chunk claims 2147483647 bytes, the largest signed 32 bit number, in a file
        // of 20. Skipping it must neither read past the end nor overflow when the size is added to
        // the position.
        QByteArray huge("RIFF\x10\0\0\0WAVEjunk\xff\xff\xff\x7f", 20);
        QTest::newRow("chunk past the end") << huge << false << 0;
    }
    void parseWav()
    {
        QFETCH(QByteArray, wav);
        // The full name is needed because the slot has the same name and would be found first
        // inside the class.
        const auto data = korvelin::ui::parseWav(wav);
        QTEST(data.has_value(), "ok");
        if (data)
            QTEST(int(data->pcm.size()), "pcmBytes");
    }

    // Holding Escape sends one press and then repeats. The first press closes and is used up; the
    // repeats and the release must not close again, and the repeats are left unaccepted.
    void lightboxEscapeOnceAndRepeatsPass()
    {
        FakeImageLoader loader;
        int closes = 0;
        auto *box = new ImageLightbox(QStringLiteral("https://media.test/p.png"), [&] { ++closes; }, &loader);
        QWidget *window = showInWindow(box, 400, 300);
        // Keys reach the lightbox in real use only if it takes the focus itself when shown, so the
        // test waits for that before it sends events directly.
        QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), 30000);
        QCOMPARE(box->state(), ImageLightbox::State::loading);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        QVERIFY(press.isAccepted());
        for (int i = 0; i < 3; ++i) {
            // The last argument marks the event as an auto repeat. A new key event starts out as
            // accepted, so the check below holds only if the lightbox turns it down.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(box, &repeat);
            QVERIFY(!repeat.isAccepted());
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &release);
        // One press, three repeats and a release add up to a single close.
        QCOMPARE(closes, 1);
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(box, &other);
        QVERIFY(!other.isAccepted());
        QCOMPARE(box->closeButton()->toolTip(), QStringLiteral("Schließen (Esc)"));
        box->closeButton()->click();
        // The callback is all that closing does here. The box stays alive until the window is
        // deleted, so the button can raise the count a second time.
        QCOMPARE(closes, 2);
        delete window;
    }

    // Zoom and pan share one rule: the picture may not leave the area it fills. The test compares
    // later positions with the fitted rectangle taken at the start.
    void lightboxPanAndZoom()
    {
        FakeImageLoader loader;
        auto *box = new ImageLightbox(QStringLiteral("https://media.test/p.png"), [] {}, &loader);
        QWidget *window = showInWindow(box, 424, 324);
        // Twice as wide as high, so in this window the width is the side that limits the fit and
        // bars remain above and below.
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        loader.answer(image);
        QCOMPARE(box->state(), ImageLightbox::State::picture);
        const QRectF fitted = box->imageRect();
        // Fitted whole: 400 x 200 in a 400 x 300 area, centred.
        QCOMPARE(fitted.width(), qreal(box->width()));
        QCOMPARE(fitted.center(), QRectF(box->rect()).center());
        // Panning a fitted picture goes nowhere; zoomed it moves, but never off the area.
        box->panBy({50, 0});
        QCOMPARE(box->pan(), QPointF());
        // A factor far above the limit must be held at the largest zoom, not refused.
        box->zoomBy(100, QRectF(box->rect()).center());
        QCOMPARE(box->zoom(), ImageLightbox::maxZoom);
        box->panBy({10000, 10000});
        const QRectF moved = box->imageRect();
        // Dragged far to the right and down, the picture stops when its left and top edges meet
        // those of the area. Any further and an empty strip would open there.
        QCOMPARE(moved.left(), 0.0);
        QCOMPARE(moved.top(), 0.0);
        // Zooming out around a corner, and from a panned position, must still end at the centred,
        // fitted rectangle. The smallest zoom is thus the fitted size, and no leftover pan may
        // survive it.
        box->zoomBy(0.0001, {0, 0});
        QCOMPARE(box->zoom(), ImageLightbox::minZoom);
        QCOMPARE(box->imageRect(), fitted);
        shoot(window, QStringLiteral("chat2_lightbox_picture"));
        delete window;
    }

    void lightboxBroken()
    {
        FakeImageLoader loader;
        auto *box = new ImageLightbox(QStringLiteral("https://media.test/p.png"), [] {}, &loader);
        QWidget *window = showInWindow(box, 400, 300);
        loader.answer(std::nullopt);
        QCOMPARE(box->state(), ImageLightbox::State::broken);
        // Without a picture there is nothing to enlarge, so a factor of 4 has to leave the zoom at
        // 1.
        box->zoomBy(4, {10, 10});
        QCOMPARE(box->zoom(), 1.0);
        shoot(window, QStringLiteral("chat2_lightbox_broken"));
        delete window;
    }
};
KORVELIN_TEST(BubbleBodiesTest)

class ConversationMediaTest : public QObject {
    Q_OBJECT
private slots:
    // One conversation with a message of each kind the collector has to tell apart. The id names
    // the message in the checks, and the minutes fix the order.
    void sortsMediaFilesAndLinks()
    {
        // Neither a name nor a size is given: the name has to come from the address and the size
        // has to stay unset, not become zero.
        Json png = Json::object();
        png["fileUrl"] = "https://h/files/abc.png";
        Json doc = Json::object();
        doc["fileUrl"] = "/files/b.bin";
        doc["fileName"] = "b.bin";
        doc["fileSize"] = 1536.7;
        // Goes into a message of type text further down, to show that a file address in the
        // metadata counts for more than the type.
        Json textWithFile = Json::object();
        textWithFile["fileUrl"] = "/files/t.txt";
        // The link sits inside an encoded reply, so the collector must search the reply's text and
        // not the raw body.
        const QString replyBody = Message::encodeReplyBody(QStringLiteral("siehe https://a.example/x"), QString(),
                                                           QStringLiteral("q"), QString());
        auto text = [](const char *id, const QString &body, int minute) {
            return textMessage(id, peer, utcAt(2026, 3, 1, 12, minute), body);
        };
        // The messages run from oldest to newest, so lists that come out newest first cannot
        // simply be in input order. The vaporising message, the address in capitals and the
        // reaction are there to add nothing to any list.
        const QList<Message> messages{
            media(MessageType::image, png, QStringLiteral("i1"), utcAt(2026, 3, 1, 12, 1)),
            media(MessageType::file, doc, QStringLiteral("f1"), utcAt(2026, 3, 1, 12, 2)),
            text("t2", QStringLiteral("zwei: http://eins.example/a und https://zwei.example/b\"x"), 3),
            text("r1", replyBody, 4),
            Message(MessageFields{.id = QStringLiteral("v1"), .fromJid = peer,
                                  .body = Message::encodeVaporBody(QStringLiteral("https://geheim.example"), 30),
                                  .timestamp = utcAt(2026, 3, 1, 12, 5)}),
            text("caps", QStringLiteral("HTTPS://LAUT.example"), 6),
            media(MessageType::text, textWithFile, QStringLiteral("tf"), utcAt(2026, 3, 1, 12, 7)),
            Message(MessageFields{.id = QStringLiteral("re"), .fromJid = peer,
                                  .body = Message::encodeReactionBody(QStringLiteral("⚡"), QStringLiteral("i1")),
                                  .timestamp = utcAt(2026, 3, 1, 12, 8)}),
        };
        const ConversationMedia result = collectConversationMedia(messages);
        QCOMPARE(result.media.size(), 1);
        QCOMPARE(result.media[0].fileName, QStringLiteral("abc.png"));
        QVERIFY(!result.media[0].fileSize);
        // Newest first; a text message with a file is a file, not a link source.
        QCOMPARE(result.files.size(), 2);
        QCOMPARE(result.files[0].message.id(), QStringLiteral("tf"));
        // The stated 1536.7 is cut to whole bytes, as on the file card.
        QCOMPARE(result.files[1].fileSize, std::optional<qint64>(1536));
        QStringList links;
        QStringList owners;
        for (const MediaItem &l : result.links) {
            links << l.fileUrl;
            owners << l.message.id();
            QCOMPARE(l.fileName, l.fileUrl);
            QVERIFY(!l.fileSize);
        }
        // The newer message comes first, but the two links of t2 keep the order they have in its
        // text. The second one also ends at the quotation mark, so the x behind it is not part of
        // the address.
        QCOMPARE(links, (QStringList{QStringLiteral("https://a.example/x"), QStringLiteral("http://eins.example/a"),
                                     QStringLiteral("https://zwei.example/b")}));
        // With r1 and t2 as the sole owners, this also proves that the hidden text, the capital
        // letters and the reaction gave no link.
        QCOMPARE(owners, (QStringList{QStringLiteral("r1"), QStringLiteral("t2"), QStringLiteral("t2")}));
    }

    // The name is what follows the last slash. An address that ends in one leaves an empty name,
    // and one without any is used whole.
    void nameFromAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("last segment") << QStringLiteral("/files/abc.png") << QStringLiteral("abc.png");
        QTest::newRow("ends in a slash") << QStringLiteral("/files/") << QString();
        QTest::newRow("no slash") << QStringLiteral("abc.png") << QStringLiteral("abc.png");
    }
    void nameFromAddress()
    {
        QFETCH(QString, url);
        Json meta = Json::object();
        meta["fileUrl"] = json::fromQString(url);
        const auto result = collectConversationMedia({media(MessageType::video, meta)});
        QCOMPARE(result.media.size(), 1);
        QTEST(result.media[0].fileName, "name");
    }

    // A wider panel gets more columns, and even 50 pixels are given two, the same as 200.
    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("200") << 200 << 2;
        QTest::newRow("400") << 400 << 3;
        QTest::newRow("1000") << 1000 << 6;
        QTest::newRow("50") << 50 << 2;
    }
    void columns()
    {
        QFETCH(int, width);
        QTEST(ContactInfoPanel::columnsFor(width), "columns");
    }

    // Feeds the panel through the real collector, so counts, names and order come from the same
    // code as in use. Then it clicks through the three tabs and the close button.
    void panel()
    {
        FakeImageLoader loader;
        Json pic = Json::object();
        pic["fileUrl"] = "/files/a.png";
        pic["fileName"] = "a.png";
        // Has no leading slash, so the resolver below gives back nothing for it. This makes a tile
        // that is listed but can neither be loaded nor opened.
        Json empty = Json::object();
        empty["fileUrl"] = "local-only";
        Json doc = Json::object();
        doc["fileUrl"] = "/files/b.pdf";
        doc["fileSize"] = 2048;
        ConversationMedia cm = collectConversationMedia(
            {media(MessageType::image, pic, QStringLiteral("i1"), utcAt(2026, 3, 1, 12, 2)),
             media(MessageType::image, empty, QStringLiteral("i2"), utcAt(2026, 3, 1, 12, 1)),
             media(MessageType::file, doc, QStringLiteral("f1")),
             textMessage("t", peer, utcAt(2026, 3, 1, 12), QStringLiteral("https://x.example/y"))});
        QStringList images, files, links;
        int closes = 0;
        ContactInfoPanel::Params p;
        p.name = QStringLiteral("Anna");
        p.jid = peer;
        p.online = true;
        p.statusText = QStringLiteral("online");
        p.media = cm;
        // An address the service does not know resolves to nothing.
        p.resolveMediaUrl = [](const QString &path) -> QString {
            return path.startsWith(QLatin1Char('/')) ? QStringLiteral("https://media.test") + path : QString();
        };
        p.formatFileSize = sizeText;
        p.onImageTap = [&](const QString &u) { images << u; };
        p.onFileTap = [&](const QString &u) { files << u; };
        p.onLinkTap = [&](const QString &u) { links << u; };
        p.onClose = [&] { ++closes; };
        p.images = &loader;
        auto *panel = new ContactInfoPanel(p);
        QWidget *window = showInWindow(panel, 444, 584);
        // The count is of collected items, so the image that cannot be resolved is included: two
        // tiles, but one request to the loader.
        QCOMPARE(panel->tabBar()->tabText(0), QStringLiteral("Medien 2"));
        QCOMPARE(panel->tabBar()->tabText(1), QStringLiteral("Dateien 1"));
        QCOMPARE(panel->tabBar()->tabText(2), QStringLiteral("Links 1"));
        QCOMPARE(panel->tiles().size(), 2);
        QCOMPARE(loader.requests.size(), size_t(1));
        QImage img(50, 50, QImage::Format_RGB32);
        img.fill(Qt::darkMagenta);
        loader.answer(img);
        QTest::mouseClick(panel->tiles()[0], Qt::LeftButton);
        // The second tile has no address, so this click must do nothing. The list then holds just
        // the first tile's address, and that tile is i1 because it is one minute newer than i2.
        QTest::mouseClick(panel->tiles()[1], Qt::LeftButton);
        QCOMPARE(images, QStringList{QStringLiteral("https://media.test/files/a.png")});
        QCOMPARE(panel->tiles()[0]->accessibleName(), QStringLiteral("a.png"));
        shoot(window, QStringLiteral("chat2_contact_panel_media"));

        panel->tabBar()->setCurrentIndex(1);
        QCOMPARE(panel->pages()->currentIndex(), 1);
        QCOMPARE(panel->fileRows().size(), 1);
        // The message gave no file name, so "b.pdf" comes from the address, and the size goes
        // through the formatter passed in.
        QCOMPARE(panel->fileRows()[0]->accessibleName(), QStringLiteral("b.pdf, 2048 B"));
        QTest::mouseClick(panel->fileRows()[0], Qt::LeftButton);
        QCOMPARE(files, QStringList{QStringLiteral("https://media.test/files/b.pdf")});
        panel->tabBar()->setCurrentIndex(2);
        // A link is passed on as found in the text. It does not start with a slash, so sending it
        // through the resolver would have made it empty.
        QTest::mouseClick(panel->linkRows()[0], Qt::LeftButton);
        QCOMPARE(links, QStringList{QStringLiteral("https://x.example/y")});
        panel->closeButton()->click();
        QCOMPARE(closes, 1);
        QCOMPARE(panel->closeButton()->toolTip(), QStringLiteral("Schließen"));
        delete window;
    }

    // No callbacks, loader or media are set, so the panel has to come up with all of them missing.
    void panelEmptyTabs()
    {
        ContactInfoPanel::Params p;
        p.name = QStringLiteral("Ben");
        p.jid = QStringLiteral("ben@korvelin.local");
        auto *panel = new ContactInfoPanel(p);
        QWidget *window = showInWindow(panel, 444, 584);
        QStringList lines;
        // The search also finds labels on pages that are not in front, so all three empty texts
        // can be checked without changing tabs. The two slashes are part of the shown text.
        for (QLabel *l : panel->findChildren<QLabel *>())
            lines << l->text();
        QVERIFY(lines.contains(QStringLiteral("// Noch keine Medien geteilt")));
        QVERIFY(lines.contains(QStringLiteral("// Noch keine Dateien geteilt")));
        QVERIFY(lines.contains(QStringLiteral("// Noch keine Links geteilt")));
        QCOMPARE(panel->tabBar()->tabText(0), QStringLiteral("Medien 0"));
        shoot(window, QStringLiteral("chat2_contact_panel_empty"));
        delete window;
    }
};
KORVELIN_TEST(ConversationMediaTest)

#include "chat2_bodies_test.moc"
