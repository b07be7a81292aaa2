// The chat panel's attachments and voice messages: what each picker entry hands the engine, the
// conversation a pick goes to, and the notices of sends that did not go out.

#include "chat_panel_fixture.h"

#include "services/file_upload_service_base.h"
#include "services/platform/file_picker.h"
#include "services/platform/image_picker.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvelin;
using namespace korvelin::chat_test;

namespace {

// Both pickers: each answers `answer`, or throws when `fail`; while `hold`, the chooser stays
// open until release().
class FakePickers final : public QObject, public ImagePicker, public FilePicker {
    Q_OBJECT
public:
    std::optional<QString> answer;
    bool hold = false;
    bool fail = false;
    int imagePicks = 0;
    QList<FileKind> filePicks;

    void release() { emit released(); }
    QCoro::Task<std::optional<QString>> pickFile(FileKind kind, QWidget *) override
    {
        filePicks << kind;
        co_return co_await answerPick();
    }

signals:
    void released();

protected:
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *) override
    {
        ++imagePicks;
        co_return co_await answerPick();
    }

private:
    QCoro::Task<std::optional<QString>> answerPick()
    {
        if (hold)
            co_await qCoro(this, &FakePickers::released);
        if (fail)
            throw PlatformError(QStringLiteral("the chooser broke"));
        co_return answer;
    }
};

struct Attaching {
    Fixture f;
    FakePickers pickers;
    QTemporaryDir dir;
    std::unique_ptr<ChatDetailPanel> panel;
    Attaching()
    {
        f.services.imagePicker = &pickers;
        f.services.filePicker = &pickers;
        panel = std::make_unique<ChatDetailPanel>(f.services, kAnna, std::function<void()>{});
    }
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return {};
        return path;
    }
    // The composer's attachment sheet, its entry `text`.
    void choose(const QString &text)
    {
        panel->composer()->attachButton()->click();
        ui::AttachmentSheet *sheet = panel->composer()->attachmentSheet();
        QVERIFY(sheet);
        for (QPushButton *entry : sheet->entries())
            if (entry->text() == text)
                return entry->click();
        QFAIL(qPrintable(QStringLiteral("no entry ") + text));
    }
};

} // namespace

class ChatAttachmentsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ui::NoticeBar::displayTime = std::chrono::milliseconds(50); }

    // What the panel says a file is goes by the entry, not by what the file holds.
    void eachEntryHandsTheEngineItsFile_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("viaImagePicker");
        QTest::newRow("Bild: a PNG goes as a JPEG") << s("Bild") << s("bild.png") << s("image/jpeg") << true;
        QTest::newRow("Video") << s("Video") << s("clip.webm") << s("video/mp4") << false;
        QTest::newRow("Datei: a JPEG goes as a file")
            << s("Datei") << s("foto.jpg") << s("application/octet-stream") << false;
    }
    void eachEntryHandsTheEngineItsFile()
    {
        QFETCH(QString, entry);
        QFETCH(QString, fileName);
        QFETCH(QString, mimeType);
        QFETCH(bool, viaImagePicker);
        Attaching a;
        const QByteArray bytes("\x89PNG\r\n\x1a\n-some-bytes", 19);
        a.pickers.answer = a.file(fileName, bytes);
        a.choose(entry);
        QTRY_COMPARE(a.f.engine.files.size(), 1);
        const auto &[jid, sentBytes, name, mime] = a.f.engine.files.first();
        QCOMPARE(jid, kAnna);
        QCOMPARE(sentBytes, bytes);
        QCOMPARE(name, fileName);
        QCOMPARE(mime, mimeType);
        QCOMPARE(a.pickers.imagePicks, viaImagePicker ? 1 : 0);
        if (!viaImagePicker)
            QCOMPARE(a.pickers.filePicks,
                     QList<FileKind>{entry == s("Video") ? FileKind::video : FileKind::any});
        QVERIFY(a.panel->lastNotice().isEmpty());
    }

    // A cancelled chooser and a failing one end the pick quietly; a picked file that cannot be
    // read (gone by the time it is read, or a folder) sends nothing and says the attachment did
    // not go.
    void aPickThatBringsNoFileSendsNothing_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("how"); // 0 cancelled, 1 the picker fails, 2 the file is gone, 3 a folder
        QTest::addColumn<QString>("notice");
        const QString notSent = s("Anhang konnte nicht gesendet werden.");
        for (const char *entry : {"Bild", "Video", "Datei"}) {
            QTest::addRow("%s cancelled", entry) << s(entry) << 0 << QString();
            QTest::addRow("%s picker fails", entry) << s(entry) << 1 << QString();
            QTest::addRow("%s file gone", entry) << s(entry) << 2 << notSent;
            QTest::addRow("%s folder", entry) << s(entry) << 3 << notSent;
        }
    }
    void aPickThatBringsNoFileSendsNothing()
    {
        QFETCH(QString, entry);
        QFETCH(int, how);
        QFETCH(QString, notice);
        Attaching a;
        a.pickers.hold = true;
        a.pickers.fail = how == 1;
        if (how == 2) {
            a.pickers.answer = a.file(s("weg.bin"), "bytes");
            QVERIFY(QFile::remove(*a.pickers.answer));
        } else if (how == 3) {
            a.pickers.answer = a.dir.filePath(s("ordner"));
            QVERIFY(QDir().mkdir(*a.pickers.answer));
        }
        QSignalSpy shown(a.panel.get(), &ChatDetailPanel::noticeShown);
        a.choose(entry);
        a.pickers.release();
        // The file is read on a worker thread: its notice comes once the read is done.
        if (notice.isEmpty())
            QCoreApplication::processEvents();
        else
            QTRY_COMPARE(a.panel->lastNotice(), notice);
        QCOMPARE(a.pickers.imagePicks + a.pickers.filePicks.size(), 1);
        QVERIFY(a.f.engine.files.isEmpty());
        QCOMPARE(a.panel->lastNotice(), notice);
        QCOMPARE(shown.size(), notice.isEmpty() ? 0 : 1);
        QVERIFY(a.panel->entries().isEmpty());
    }

    // The service takes files up to 100 MiB. A larger one is refused with a notice before it is
    // read (sparse files, so no disk fills up), and a device that has no size is read no further
    // than the bound; a file of exactly the bound goes out whole.
    void aFileOverTheUploadBoundIsRefusedUnread_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qint64>("size"); // -1: the endless device /dev/zero
        QTest::addColumn<bool>("goesOut");
        const qint64 bound = FileUploadServiceBase::largestUpload;
        QTest::newRow("Datei at the bound") << s("Datei") << bound << true;
        QTest::newRow("Datei one byte over") << s("Datei") << bound + 1 << false;
        QTest::newRow("Video of 5 GiB") << s("Video") << (qint64(5) << 30) << false;
        QTest::newRow("Bild of 5 GiB") << s("Bild") << (qint64(5) << 30) << false;
        QTest::newRow("Datei: an endless device") << s("Datei") << qint64(-1) << false;
    }
    void aFileOverTheUploadBoundIsRefusedUnread()
    {
        QFETCH(QString, entry);
        QFETCH(qint64, size);
        QFETCH(bool, goesOut);
        Attaching a;
        if (size < 0) {
            a.pickers.answer = s("/dev/zero");
        } else {
            a.pickers.answer = a.dir.filePath(s("gross.bin"));
            QFile sparse(*a.pickers.answer);
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            QVERIFY(sparse.resize(size));
        }
        QSignalSpy shown(a.panel.get(), &ChatDetailPanel::noticeShown);
        a.choose(entry);
        if (goesOut) {
            QTRY_COMPARE_WITH_TIMEOUT(a.f.engine.files.size(), 1, 30000);
            QCOMPARE(qint64(std::get<1>(a.f.engine.files.first()).size()), size);
            QCOMPARE(std::get<2>(a.f.engine.files.first()), s("gross.bin"));
            QVERIFY(shown.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 30000);
            QCOMPARE(shown.first().first().toString(), s("Anhang ist zu groß (höchstens 100 MB)."));
            QCoreApplication::processEvents();
            QVERIFY(a.f.engine.files.isEmpty());
            QVERIFY(a.panel->entries().isEmpty());
        }
    }

    // The user may open another conversation while the chooser is open: the file still goes to
    // the one the pick started in. A panel closed meanwhile sends nothing.
    void aPickGoesToTheConversationItStartedIn()
    {
        Attaching a;
        a.pickers.answer = a.file(s("plan.pdf"), "%PDF-1.4");
        a.pickers.hold = true;
        a.choose(s("Datei"));
        a.panel->setPeerJid(kBen);
        a.pickers.release();
        QTRY_COMPARE(a.f.engine.files.size(), 1);
        QCOMPARE(std::get<0>(a.f.engine.files.first()), kAnna);

        a.choose(s("Datei"));
        a.panel.reset();
        a.pickers.release();
        QCoreApplication::processEvents();
        QCOMPARE(a.f.engine.files.size(), 1);
    }

    void aVoiceMessageGoesToTheOpenConversation()
    {
        Attaching a;
        a.panel->setPeerJid(kBen);
        const QByteArray wav("RIFF....WAVEfmt ");
        a.panel->handleSendVoice(wav, 3);
        QTRY_COMPARE(a.f.engine.voices.size(), 1);
        QCOMPARE(a.f.engine.voices.first(), (std::tuple<QString, QByteArray, int>{kBen, wav, 3}));
    }

    // A send that did not go out says so; nothing is reported for one that did.
    void aSendThatFailedShowsANotice_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("goesOut");
        QTest::addColumn<QString>("notice");
        QTest::newRow("attachment refused")
            << s("file") << false << s("Anhang konnte nicht gesendet werden.");
        QTest::newRow("attachment sent") << s("file") << true << QString();
        QTest::newRow("voice refused")
            << s("voice") << false << s("Sprachnachricht konnte nicht gesendet werden.");
        QTest::newRow("vapor not sent")
            << s("vapor") << false << s("Vapor-Nachricht konnte nicht gesendet werden.");
        QTest::newRow("vapor sent") << s("vapor") << true << QString();
    }
    void aSendThatFailedShowsANotice()
    {
        QFETCH(QString, what);
        QFETCH(bool, goesOut);
        QFETCH(QString, notice);
        Attaching a;
        a.f.engine.sendsGoOut = goesOut;
        QSignalSpy shown(a.panel.get(), &ChatDetailPanel::noticeShown);
        if (what == s("file")) {
            a.pickers.answer = a.file(s("a.txt"), "a");
            a.choose(s("Datei"));
            QTRY_COMPARE(a.f.engine.files.size(), 1);
        } else if (what == s("voice")) {
            a.panel->handleSendVoice("RIFF", 1);
            QTRY_COMPARE(a.f.engine.voices.size(), 1);
        } else {
            a.panel->handleVaporModeChanged(true, VaporTimer::minute1);
            a.panel->handleSendText(s("psst"));
            QTRY_COMPARE(a.f.engine.vapors.size(), 1);
        }
        QCoreApplication::processEvents();
        QCOMPARE(a.panel->lastNotice(), notice);
        QCOMPARE(shown.size(), notice.isEmpty() ? 0 : 1);
    }
};

KORVELIN_TEST(ChatAttachmentsTest)
#include "chat_attachments_test.moc"
