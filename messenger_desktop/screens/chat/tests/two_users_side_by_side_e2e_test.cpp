// Two real programs side by side through the real local service, as a new user tries them, with
// one set of sign-ins: each sees the other online before a word is exchanged; a message to a user
// who does not exist stays unsent and the chat says so; three unread messages, one recalled by its
// sender, leave a badge of two; Ctrl+Up and Ctrl+Down go on moving from the message field; a
// received file goes to the system's handler (the driver stands in for it). demo's window is of
// the smallest width, then of the default size; pictures of both for looking at.
//
// The programs keep their sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include "util/json.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
using korvelin::test::shownMessage;

QString count(Program &p, const Json &selector)
{
    return QString::number(p.count(selector));
}


QString notice(Program &p)
{
    return p.property(Json{{"name", "korvelinNotice"}}, "accessibleName");
}

bool resize(Program &p, int width, int height)
{
    return p.ok(Json{{"cmd", "window"}, {"action", "resize"}, {"width", width}, {"height", height}});
}

} // namespace

class TwoUsersSideBySideE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _demo;
    std::unique_ptr<Program> _anna;

    void send(Program &p, const char *text)
    {
        QVERIFY(p.act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(p.type(s(text)));
        QVERIFY(p.ok(Json{{"cmd", "key"}, {"key", "Return"}}));
    }

private slots:
    void cleanup()
    {
        korvelin::test::printOutputsAfterFailure({_demo.get(), _anna.get()}, _service.get());
        _demo.reset();
        _anna.reset();
        _service.reset();
    }

    void whatANewUserMeets()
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
        const QString filePath = dir.filePath(s("notiz.txt"));
        {
            QFile file(filePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Einkaufsliste: Brot, Milch, Kaffee\n");
        }

        _demo = std::make_unique<Program>(s("demo"), dir.filePath(s("demo")));
        _anna = std::make_unique<Program>(s("anna"), dir.filePath(s("anna")));
        _demo->start(*_service, s("e2e-side-demo"));
        _anna->start(*_service, s("e2e-side-anna"));
        QVERIFY2(_demo->waitForDriver(kWait), "demo's driver did not answer");
        QVERIFY2(_anna->waitForDriver(kWait), "anna's driver did not answer");
        // The driver stands in for the system's handler of addresses in demo's program.
        QCOMPARE(_demo->read(Json{{"cmd", "openedUrls"}, {"catch", true}}, "urls"), s("[]"));
        QVERIFY(resize(*_demo, 800, 600));
        QCOMPARE(_demo->read(Json{{"cmd", "window"}}, "width"), s("800"));
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->location(), s("/login"));
        QVERIFY(_anna->signIn("anna", "anna1234"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);
        WAIT_FOR(count(*_demo, Json{{"name", "EmptyChatPanel"}}), s("1"));
        shoot(*_demo, "side-800-placeholder.png");

        // Each opens the chat with the other: online at once, before any message.
        QVERIFY(_demo->startChat("anna"));
        QVERIFY(_anna->startChat("demo"));
        WAIT_FOR(_demo->text(Json{{"name", "ChatPeerStatus"}}), s("online"));
        WAIT_FOR(_anna->text(Json{{"name", "ChatPeerStatus"}}), s("online"));
        QCOMPARE(count(*_demo, Json{{"name", "ChatMessage"}}), s("0"));

        // A user who does not exist: the message stays unsent, and the chat says why.
        QVERIFY(_demo->startChat("niemand"));
        STEP(send(*_demo, "hallo?"));
        WAIT_FOR(notice(*_demo), s("Benutzer nicht gefunden: die Nachricht an niemand bleibt ungesendet."));
        QCOMPARE(_demo->property(shownMessage("hallo?"), "messageStatus"), s("sending"));
        shoot(*_demo, "side-800-unknown-user.png");

        // Three unread messages from anna while demo is in another chat; she recalls one.
        const Json annaRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        for (const char *text : {"eins", "zwei", "drei"})
            STEP(send(*_anna, text));
        WAIT_FOR(_demo->property(annaRow, "unreadCount"), s("3"));
        const Json link{
            {"name", "RecallLink"}, {"parent", "ChatMessage"}, {"parentWhere", {{"messageText", "zwei"}}}};
        WAIT_FOR(count(*_anna, link), s("1"));
        QVERIFY(_anna->act("click", link));
        WAIT_FOR(notice(*_anna), s("Nachricht zurückgeholt"));
        WAIT_FOR(_demo->property(annaRow, "unreadCount"), s("2"));
        shoot(*_demo, "side-800-recalled-unread.png");

        // From the message field, each Ctrl+Up or Ctrl+Down moves to the chat above or below (anna's,
        // with the newest message, lies above).
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        const Json peerName{{"name", "ChatPeerName"}};
        for (const char *key : {"Ctrl+Up", "Ctrl+Down", "Ctrl+Up"}) {
            const QString before = _demo->text(peerName);
            QCOMPARE(_demo->read(Json{{"cmd", "key"}, {"key", key}}, "target"), s("QPlainTextEdit"));
            QString last;
            QVERIFY2(korvelin::test::eventually([&] { return QString::number(_demo->text(peerName) != before); },
                                                s("1"), last),
                     key);
        }
        // Open again at anna's: the two left.
        WAIT_FOR(_demo->text(Json{{"name", "ChatPeerName"}}), s("anna"));
        WAIT_FOR(count(*_demo, shownMessage("drei")), s("1"));
        QCOMPARE(count(*_demo, shownMessage("eins")), s("1"));
        QCOMPARE(count(*_demo, shownMessage("zwei")), s("0"));

        // A file from anna: a tap on its card gives its address to the system's handler.
        QVERIFY(_anna->act("click", Json{{"name", "ChatAttachButton"}}));
        const Json entry{{"name", "AttachmentEntry"}, {"where", {{"text", "Datei"}}}};
        WAIT_FOR(count(*_anna, entry), s("1"));
        QVERIFY(_anna->act("click", entry));
        WAIT_FOR(count(*_anna, Json{{"name", "FileChooser"}}), s("1"));
        QVERIFY(_anna->act("focus", Json{{"name", "fileNameEdit"}, {"parent", "FileChooser"}}));
        QVERIFY(_anna->type(filePath));
        QVERIFY(_anna->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        const Json fileRow{{"name", "ChatMessage"}, {"index", 2}};
        Json tap = fileRow;
        tap["cmd"] = "media";
        WAIT_FOR(_demo->read(tap, "fileName"), s("notiz.txt"));
        const QString url = _demo->read(tap, "url");
        QVERIFY2(url.startsWith(s("https://") + _service->host() + s("/uploads/")), qPrintable(url));
        shoot(*_demo, "side-800-file.png");
        tap["tap"] = "file";
        QVERIFY(_demo->ok(tap));
        WAIT_FOR(_demo->read(Json{{"cmd", "openedUrls"}}, "urls"), QString::fromStdString(Json::array({url.toStdString()}).dump()));

        // The default size: the same chat.
        QVERIFY(resize(*_demo, 1200, 800));
        QCOMPARE(_demo->read(Json{{"cmd", "window"}}, "width"), s("1200"));
        shoot(*_demo, "side-1200-file.png");
    }
};

KORVELIN_TEST(TwoUsersSideBySideE2eTest)
#include "two_users_side_by_side_e2e_test.moc"
