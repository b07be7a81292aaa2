// Attachments and voice messages between two real programs through the local service: demo
// sends anna a picture through "Bild" and Qt's file chooser, a file through "Datei" and a voice
// message recorded from a WAV file standing in for the microphone. Anna sees the picture loaded
// from the service's uploads and full-size in the viewer, the file card, and plays the voice
// message: her speakers (a file standing in for them) receive what demo's microphone gave. An
// upload the service refuses shows a notice, and nothing shows as sent; a file over the upload
// bound is refused with its notice before it is read, and the window goes on. The shortcut
// table's Ctrl+Shift+A and Ctrl+Shift+M do what the attachment and microphone buttons do.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include "util/json.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <memory>

using korvelin::Json;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}
using Program = korvelin::test::DrivenProgram;
using korvelin::test::shoot;

// One second of a falling tone, 44.1 kHz mono 16 bit: the samples, and the WAV file around them.
QByteArray toneSamples()
{
    QByteArray pcm;
    for (int i = 0; i < 44100; ++i) {
        const auto v = qint16(6000 * std::sin(2 * M_PI * (660 - i / 200.0) * i / 44100.0));
        pcm.append(reinterpret_cast<const char *>(&v), 2);
    }
    return pcm;
}

QByteArray wavOf(const QByteArray &pcm)
{
    QByteArray wav;
    const auto u32 = [&](quint32 v) {
        const quint32 le = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char *>(&le), 4);
    };
    const auto u16 = [&](quint16 v) {
        const quint16 le = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char *>(&le), 2);
    };
    wav.append("RIFF");
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(44100 * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    return wav + pcm;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

Json row(const char *text)
{
    return Json{{"name", "ChatMessage"}, {"where", {{"messageText", text}}}};
}

Json media(const Json &selector, const char *tap = nullptr)
{
    Json request = selector;
    request["cmd"] = "media";
    if (tap)
        request["tap"] = tap;
    return request;
}

} // namespace

class ChatAttachmentsE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _demo;
    std::unique_ptr<Program> _anna;

    bool attach(const char *entry, const char *chooser, const QString &path)
    {
        return korvelin::test::attach(*_demo, entry, chooser, path);
    }

private slots:
    void cleanup()
    {
        korvelin::test::printOutputsAfterFailure({_demo.get(), _anna.get()}, _service.get());
        _demo.reset();
        _anna.reset();
        _service.reset();
    }

    void pictureFileAndVoiceGoAcrossAndAFailedUploadShowsNothingSent()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage picture(240, 160, QImage::Format_RGB32);
        picture.fill(QColor(0x20, 0x90, 0xD0));
        for (int y = 40; y < 120; ++y)
            for (int x = 60; x < 180; ++x)
                picture.setPixelColor(x, y, QColor(0xFF, 0x66, 0x00));
        const QString picturePath = dir.filePath(s("bild.png"));
        QVERIFY(picture.save(picturePath));
        const QString filePath = dir.filePath(s("notiz.txt"));
        const QByteArray fileBytes("Einkaufsliste: Brot, Milch, Kaffee\n");
        QVERIFY(writeFile(filePath, fileBytes));
        const QByteArray samples = toneSamples();
        const QString micPath = dir.filePath(s("mikrofon.wav"));
        QVERIFY(writeFile(micPath, wavOf(samples)));
        const QString speakersPath = dir.filePath(s("lautsprecher.pcm"));

        _demo = std::make_unique<Program>(s("demo"), dir.filePath(s("demo")));
        _anna = std::make_unique<Program>(s("anna"), dir.filePath(s("anna")));
        _demo->start(*_service, s("e2e-attach-demo"), {s("--audio-in"), micPath});
        _anna->start(*_service, s("e2e-attach-anna"), {s("--audio-out"), speakersPath});
        QVERIFY2(_demo->waitForDriver(kWait), "demo's driver did not answer");
        QVERIFY2(_anna->waitForDriver(kWait), "anna's driver did not answer");
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->location(), s("/login"));
        QVERIFY(_anna->signIn("anna", "anna1234"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);

        // demo opens the chat with anna and says hello, so anna has the conversation to open.
        QVERIFY(_demo->startChat("anna"));
        QVERIFY(_demo->type(s("hallo")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        const Json conversation{{"name", "ConversationRow"},
                                {"where", {{"peerJid", _service->address(s("demo")).toStdString()}}}};
        WAIT_FOR(_anna->property(conversation, "unreadCount"), s("1"));
        QVERIFY(_anna->act("click", conversation));
        WAIT_FOR(QString::number(_anna->count(row("hallo"))), s("1"));

        // A refused upload: a notice, and no message shows as sent on either side.
        QVERIFY(
            !_service->controlPost(s("/_control/http/force"), {{s("path"), s("/upload")}, {s("status"), 500}})
                 .isEmpty());
        QVERIFY(attach("Bild", "ImageFileChooser", picturePath));
        WAIT_FOR(_demo->property(Json{{"name", "korvelinNotice"}}, "accessibleName"),
                 s("Anhang konnte nicht gesendet werden."));
        shoot(*_demo, "attach-upload-failed.png");
        QCOMPARE(_demo->count(Json{{"name", "ChatMessage"}}), 1);
        QVERIFY(
            !_service->controlPost(s("/_control/http/force"), {{s("path"), s("/upload")}, {s("status"), 0}})
                 .isEmpty());

        // A file of 3 GiB (sparse, so no disk fills up) is over the service's bound: demo says so
        // before reading it, asks the service nothing, and the window goes on: the next text
        // goes out and reaches anna.
        const QString hugePath = dir.filePath(s("riesig.iso"));
        {
            QFile huge(hugePath);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(qint64(3) << 30));
        }
        const auto uploads = [&] {
            return _service->controlGet(s("/_control/http/requests"))
                .value(s("paths"))
                .toArray()
                .toVariantList()
                .count(QVariant(s("/upload")));
        };
        const qsizetype uploadsBefore = uploads();
        QVERIFY(attach("Datei", "FileChooser", hugePath));
        WAIT_FOR(_demo->property(Json{{"name", "korvelinNotice"}}, "accessibleName"),
                 s("Anhang ist zu groß (höchstens 100 MB)."));
        shoot(*_demo, "attach-too-large.png");
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(_demo->type(s("noch da")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(QString::number(_anna->count(row("noch da"))), s("1"));
        QCOMPARE(uploads(), uploadsBefore);
        QCOMPARE(_demo->count(Json{{"name", "ChatMessage"}}), 2);

        // "Bild": anna sees the picture from the service's uploads, and full-size on a tap.
        QVERIFY(attach("Bild", "ImageFileChooser", picturePath));
        const Json picRow{{"name", "ChatMessage"}, {"index", 2}};
        WAIT_FOR(QString::number(_anna->count(Json{{"name", "ChatMessage"}})), s("3"));
        WAIT_FOR(_anna->read(media(picRow), "kind"), s("image"));
        WAIT_FOR(_anna->read(media(picRow), "state"), s("picture"));
        QVERIFY(
            _anna->read(media(picRow), "url").startsWith(s("https://") + _service->host() + s("/uploads/")));
        QVERIFY(_anna->ok(media(picRow, "picture")));
        WAIT_FOR(QString::number(_anna->count(Json{{"name", "ImageLightbox"}})), s("1"));
        shoot(*_anna, "attach-lightbox.png");
        QVERIFY(_anna->act("click", Json{{"name", "ImageLightboxClose"}}));
        WAIT_FOR(QString::number(_anna->count(Json{{"name", "ImageLightbox"}})), s("0"));

        // "Datei": a file card with the file's name and size on both sides.
        QVERIFY(attach("Datei", "FileChooser", filePath));
        const Json fileRow{{"name", "ChatMessage"}, {"index", 3}};
        WAIT_FOR(QString::number(_anna->count(Json{{"name", "ChatMessage"}})), s("4"));
        WAIT_FOR(_anna->read(media(fileRow), "kind"), s("file"));
        QCOMPARE(_anna->read(media(fileRow), "fileName"), s("notiz.txt"));
        QCOMPARE(_anna->read(media(fileRow), "fileSize"), QString::number(fileBytes.size()));
        QCOMPARE(_anna->read(media(fileRow), "fileType"), s("application/octet-stream"));
        WAIT_FOR(_demo->read(media(fileRow), "fileName"), s("notiz.txt"));

        // A voice message from the stand-in microphone; anna plays it to the end.
        QVERIFY(_demo->act("click", Json{{"name", "ChatAttachButton"}}));
        const Json voiceEntry{{"name", "AttachmentEntry"}, {"where", {{"text", "Sprachnachricht"}}}};
        WAIT_FOR(QString::number(_demo->count(voiceEntry)), s("1"));
        QVERIFY(_demo->act("click", voiceEntry));
        WAIT_FOR(QString::number(_demo->count(Json{{"name", "ChatRecordStop"}})), s("1"));
        // Two seconds recorded: the whole of the stand-in's samples, then silence.
        WAIT_FOR(_demo->text(Json{{"name", "ChatRecordingText"}}), s("Aufnahme läuft... 00:02"));
        QVERIFY(_demo->act("click", Json{{"name", "ChatRecordStop"}}));
        const Json voiceRow{{"name", "ChatMessage"}, {"index", 4}};
        WAIT_FOR(QString::number(_anna->count(Json{{"name", "ChatMessage"}})), s("5"));
        WAIT_FOR(_anna->read(media(voiceRow), "kind"), s("voice"));
        shoot(*_anna, "attach-conversation-anna.png");
        shoot(*_demo, "attach-conversation-demo.png");
        // Whatever her speakers played before (a tone) lies before this.
        const qint64 before = QFileInfo(speakersPath).size();
        QVERIFY(_anna->ok(media(voiceRow, "play")));
        WAIT_FOR(_anna->read(media(voiceRow), "playing"), s("true"));
        // Her speakers receive the recording at its own pace: demo's samples first.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(speakersPath).size() >= before + samples.size(), kWait);
        QFile speakers(speakersPath);
        QVERIFY(speakers.open(QIODevice::ReadOnly));
        QVERIFY(speakers.seek(before));
        QVERIFY(speakers.read(samples.size()) == samples);
        WAIT_FOR(_anna->read(media(voiceRow), "playing"), s("false"));

        // The keys of the shortcut table in the open chat: Ctrl+Shift+A opens the attachment
        // choice as its button does (Escape closes it), Ctrl+Shift+M starts a voice message as the
        // microphone button does and, pressed again, stops and sends it.
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Ctrl+Shift+A"}}));
        WAIT_FOR(QString::number(_demo->count(voiceEntry)), s("1"));
        QCOMPARE(_demo->count(Json{{"name", "AttachmentEntry"}}), 4);
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Escape"}}));
        WAIT_FOR(QString::number(_demo->count(voiceEntry)), s("0"));
        QCOMPARE(_demo->location(), s("/"));
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Ctrl+Shift+M"}}));
        WAIT_FOR(QString::number(_demo->count(Json{{"name", "ChatRecordStop"}})), s("1"));
        WAIT_FOR(_demo->text(Json{{"name", "ChatRecordingText"}}), s("Aufnahme läuft... 00:01"));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Ctrl+Shift+M"}}));
        WAIT_FOR(QString::number(_demo->count(Json{{"name", "ChatRecordStop"}})), s("0"));
        const Json keyedVoiceRow{{"name", "ChatMessage"}, {"index", 4}};
        WAIT_FOR(QString::number(_anna->count(Json{{"name", "ChatMessage"}})), s("5"));
        WAIT_FOR(_anna->read(media(keyedVoiceRow), "kind"), s("voice"));
        QVERIFY2(_demo->running() && _anna->running(), "a program ended during the story");
    }
};

KORVELIN_TEST(ChatAttachmentsE2eTest)
#include "chat_attachments_e2e_test.moc"
