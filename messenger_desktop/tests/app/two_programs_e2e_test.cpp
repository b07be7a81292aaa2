// Two real korvelin-shell processes through the real local service, each driven through its own
// widgets by the test driver built into the program: both sign in on the sign-in page, demo opens
// a chat with anna through the new-chat dialog and sends "hallo" with Enter, anna's sidebar shows
// the conversation with one unread message, she opens it and reads; demo's message goes to
// delivered, then read. The service never sees the plaintext.
//
// The programs keep their sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include "util/json.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::testing::DevService;
namespace json = korvelin::json;

namespace {

constexpr int kWait = korvelin::test::kDriveWait; // the programs run under sanitizers on a shared machine
QString s(const char *text) { return QString::fromUtf8(text); }
using Program = korvelin::test::DrivenProgram;
using korvelin::test::shoot;

} // namespace

class TwoProgramsE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _a;
    std::unique_ptr<Program> _b;

private slots:
    void cleanup()
    {
        korvelin::test::printOutputsAfterFailure({_a.get(), _b.get()}, _service.get());
        _a.reset();
        _b.reset();
        _service.reset();
    }

    void halloGoesAcrossBetweenTwoPrograms()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _a = std::make_unique<Program>(s("A (demo)"), dir.filePath(s("a")));
        _b = std::make_unique<Program>(s("B (anna)"), dir.filePath(s("b")));
        _a->start(*_service, s("e2e-driver-a"));
        _b->start(*_service, s("e2e-driver-b"));
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        QVERIFY2(_b->waitForDriver(kWait), "program B's driver did not answer");

        // Both start on the sign-in page and sign in through it.
        for (Program *p : {_a.get(), _b.get()}) {
            WAIT_FOR(p->location(), s("/login"));
            WAIT_FOR(p->page(), s("korvelin::LoginScreen"));
        }
        shoot(*_a, "a-sign-in.png");
        QVERIFY(_b->signIn("anna", "anna1234"));
        QVERIFY(_a->signIn("demo", "demo1234"));
        for (Program *p : {_a.get(), _b.get()}) {
            WAIT_FOR(p->location(), s("/"));
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
        }
        // Both published their keys (the last of the sign-in steps that the other side needs).
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);

        // A: "+", the peer's name, "Starten"; the composer gets the focus; "hallo" and Enter.
        QVERIFY(_a->startChat("anna"));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "NewChatDialog"}})), s("0"));
        QVERIFY(_a->type(s("hallo")));
        QCOMPARE(_a->read(Json{{"cmd", "key"}, {"key", "Return"}}, "target"), s("QPlainTextEdit"));
        const Json own{{"name", "ChatMessage"}, {"where", {{"messageText", "hallo"}}}};
        WAIT_FOR(QString::number(_a->count(own)), s("1"));

        // B: the conversation with demo arrives with one unread message; A sees it delivered.
        const std::string demo = _service->address(s("demo")).toStdString();
        const Json row{{"name", "ConversationRow"}, {"where", {{"peerJid", demo}}}};
        WAIT_FOR(_b->property(row, "unreadCount"), s("1"));
        WAIT_FOR(_a->property(own, "messageStatus"), s("delivered"));

        // B opens it and sees "hallo"; A's message turns read.
        QVERIFY(_b->act("click", row));
        WAIT_FOR(QString::number(_b->count(Json{{"name", "ChatMessage"}, {"where", {{"messageText", "hallo"}}}})), s("1"));
        WAIT_FOR(_b->property(row, "unreadCount"), s("0"));
        WAIT_FOR(_a->property(own, "messageStatus"), s("read"));

        // The service relayed and kept only ciphertext.
        const QList<DevService::Frame> frames = _service->frames();
        QVERIFY(!frames.isEmpty());
        for (const DevService::Frame &f : frames)
            QVERIFY2(!f.text.contains(s("hallo")), qPrintable(f.text.left(200)));
        const QJsonArray log = _service->controlGet(s("/_control/messages")).value(s("messages")).toArray();
        QVERIFY(!log.isEmpty());
        for (const auto &entry : log) {
            const QString text = QString::fromUtf8(QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact));
            QVERIFY2(!text.contains(s("hallo")), qPrintable(text.left(200)));
        }

        shoot(*_a, "a-demo.png");
        shoot(*_b, "b-anna.png");
        QVERIFY2(_a->running() && _b->running(), "a program ended during the story");
    }

    // A long conversation through the real program: with the chat with anna open, the service
    // delivers a catch-up of 3,000 of her messages. The program follows to the newest one, and of
    // the 3,000 only the rows near what is on screen exist as widgets.
    void aLongCatchUpIntoTheOpenChatMakesOnlyTheRowsOnScreen()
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
        _a = std::make_unique<Program>(s("A (demo)"), dir.filePath(s("a")));
        _a->start(*_service, s("e2e-long-a"));
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        WAIT_FOR(_a->location(), s("/login"));
        QVERIFY(_a->signIn("demo", "demo1234"));
        WAIT_FOR(_a->location(), s("/"));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("messages_since"), s("demo")).isEmpty(), kWait);

        QVERIFY(_a->ok(Json{{"cmd", "go"}, {"path", "/new-chat"}}));
        WAIT_FOR(_a->page(), s("korvelin::NewChatScreen"));
        QVERIFY(_a->act("focus", Json{{"name", "NewChatName"}}));
        QVERIFY(_a->type(s("anna\n")));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "ChatEmpty"}})), s("1"));

        const int count = 3000;
        const QString anna = _service->address(s("anna"));
        const QString demo = _service->address(s("demo"));
        QJsonArray entries;
        for (int i = 0; i < count; ++i)
            entries.append(QJsonObject{
                {s("id"), s("long-%1").arg(i)},
                {s("from"), anna},
                {s("to"), demo},
                {s("body"),
                 s("Nachricht %1 aus einem langen Gespräch über die Wohnung, den Umzug und alles andere.")
                     .arg(i)},
                {s("timestamp"),
                 QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(i) * 3600000LL, Qt::UTC)
                     .toString(Qt::ISODateWithMs)}});
        const QJsonObject sent = _service->controlPost(
            s("/_control/inject"),
            QJsonObject{{s("user"), s("demo")},
                        {s("frame"), QJsonObject{{s("type"), s("messages_since")},
                                                 {s("payload"), QJsonObject{{s("messages"), entries}}}}}});
        QCOMPARE(sent.value(s("sent")).toInt(), 1);

        // The newest message comes into view at the end.
        const Json newest{{"name", "ChatMessage"}, {"where", {{"messageId", "long-2999"}}}};
        WAIT_FOR(QString::number(_a->count(newest)), s("1"));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "ChatEmpty"}})), s("0"));
        // The list slides from where it was to the end: once there, the rows it passed are gone.
        WAIT_FOR(QString::number(_a->count(Json{
                     {"name", "ChatMessage"}, {"where", {{"messageId", "long-0"}}}, {"visible", false}})),
                 s("0"));
        const int made = _a->count(Json{{"name", "ChatMessage"}, {"visible", false}});
        QVERIFY2(made > 0 && made < 150, qPrintable(QString::number(made)));
        shoot(*_a, "a-long-conversation.png");
        QVERIFY2(_a->running(), "the program ended during the story");
    }

    // The main shell between two programs: the new-chat page refuses an unknown name; Ctrl+N shows
    // the contacts, whose row opens the chat with the composer focused; a mood code marks its
    // user's row, an unknown one says so; the archive and its way back; the open chat counts no
    // unread messages, neither here nor at the service; a chat closed and opened again lands on the
    // newest message with the divider above the first unread one; a pin outlives a restart.
    void theShellBetweenTwoPrograms()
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
        const auto startA = [&] {
            _a = std::make_unique<Program>(s("A (demo)"), dir.filePath(s("a")));
            _a->start(*_service, s("e2e-shell-a"));
            QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
            WAIT_FOR(_a->location(), s("/login"));
            QVERIFY(_a->signIn("demo", "demo1234"));
            WAIT_FOR(_a->location(), s("/"));
        };
        startA();
        if (QTest::currentTestFailed())
            return;
        _b = std::make_unique<Program>(s("B (anna)"), dir.filePath(s("b")));
        _b->start(*_service, s("e2e-shell-b"));
        QVERIFY2(_b->waitForDriver(kWait), "program B's driver did not answer");
        WAIT_FOR(_b->location(), s("/login"));
        QVERIFY(_b->signIn("anna", "anna1234"));
        WAIT_FOR(_b->location(), s("/"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);
        const std::string anna = _service->address(s("anna")).toStdString();
        const std::string demo = _service->address(s("demo")).toStdString();
        const Json annaRow{{"name", "ConversationRow"}, {"where", {{"peerJid", anna}}}};
        const Json demoRow{{"name", "ConversationRow"}, {"where", {{"peerJid", demo}}}};
        const auto notice = [](Program &p) { return p.property(Json{{"name", "korvelinNotice"}}, "text"); };
        const auto send = [](Program &p, const char *text) {
            return p.type(s(text)) &&
                   p.read(Json{{"cmd", "key"}, {"key", "Return"}}, "target") == s("QPlainTextEdit");
        };
        const auto message = [](const char *text) {
            return Json{{"name", "ChatMessage"}, {"where", {{"messageText", text}}}};
        };

        // An unknown name on the new-chat page.
        QVERIFY(_a->ok(Json{{"cmd", "go"}, {"path", "/new-chat"}}));
        WAIT_FOR(_a->page(), s("korvelin::NewChatScreen"));
        QVERIFY(_a->act("focus", Json{{"name", "NewChatName"}}));
        QVERIFY(_a->type(s("niemand\n")));
        WAIT_FOR(notice(*_a), s("Benutzer nicht gefunden"));
        QCOMPARE(_a->location(), s("/new-chat"));
        // A known one opens the chat on the main screen; demo writes "hallo".
        QVERIFY(_a->act("click", Json{{"name", "PageBackButton"}}));
        WAIT_FOR(_a->location(), s("/"));
        QVERIFY(_a->ok(Json{{"cmd", "go"}, {"path", "newChat"}}));
        WAIT_FOR(_a->page(), s("korvelin::NewChatScreen"));
        QVERIFY(_a->act("focus", Json{{"name", "NewChatName"}}));
        QVERIFY(_a->type(s("anna\n")));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(_a->read(Json{{"cmd", "focused"}}, "class"), s("QPlainTextEdit"));
        QVERIFY(send(*_a, "hallo"));
        WAIT_FOR(QString::number(_a->count(annaRow)), s("1"));
        WAIT_FOR(_b->property(demoRow, "unreadCount"), s("1"));

        // Ctrl+N shows "Kontakte"; its row opens the chat with the composer focused.
        QVERIFY(_a->act("click", Json{{"name", "ChatBackButton"}}));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "ChatDetailPanel"}})), s("0"));
        QVERIFY(_a->act("focus", Json{{"name", "MainShell"}}));
        QCOMPARE(_a->read(Json{{"cmd", "key"}, {"key", "Ctrl+N"}}, "target"), s("korvelin::MainShell"));
        WAIT_FOR(_a->location(), s("/contacts"));
        WAIT_FOR(_a->read(Json{{"cmd", "text"}, {"name", "PageTitle"}}, "text"), s("Kontakte"));
        QVERIFY(_a->act("click", Json{{"name", "ContactRow"}, {"where", {{"peerJid", anna}}}}));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(_a->read(Json{{"cmd", "focused"}}, "class"), s("QPlainTextEdit"));
        WAIT_FOR(_a->property(annaRow, "selected"), s("true"));

        // Anna's mood code marks her row and clears the field; an unknown code says so.
        const QString code =
            _service->controlGet(s("/_control/mood-code?user=anna")).value(s("moodCode")).toString();
        const QString own =
            _service->controlGet(s("/_control/mood-code?user=demo")).value(s("moodCode")).toString();
        QCOMPARE(code.size(), 6);
        QVERIFY(_a->act("focus", Json{{"name", "MoodCodeField"}}));
        QVERIFY(_a->type(code + s("\n")));
        WAIT_FOR(_a->property(annaRow, "trustEmoji"), s("🌱"));
        WAIT_FOR(_a->read(Json{{"cmd", "text"}, {"name", "MoodCodeField"}}, "text"), QString());
        QString unknown = s("000000");
        while (unknown == code || unknown == own)
            unknown = QString::number(unknown.toInt() + 1).rightJustified(6, QLatin1Char('0'));
        QVERIFY(_a->type(unknown + s("\n")));
        WAIT_FOR(notice(*_a), s("Mood-Code nicht gefunden"));
        WAIT_FOR(_a->read(Json{{"cmd", "text"}, {"name", "MoodCodeField"}}, "text"), unknown);

        // A right click on anna's row, then an entry of the sheet it opens.
        const auto fromSheet = [&](const char *text) {
            Json row = annaRow;
            row["button"] = "right";
            QString sheets;
            return _a->act("click", row) &&
                   korvelin::test::eventually(
                       [&] {
                           return QString::number(_a->count(Json{{"name", "ConversationActionsSheet"}}));
                       },
                       s("1"), sheets) &&
                   _a->act("click", Json{{"name", "ConversationActionEntry"}, {"where", {{"text", text}}}});
        };

        // Archived: the archive row counts it; its view holds it and "Archiv verlassen" returns.
        QVERIFY(fromSheet("Archivieren"));
        WAIT_FOR(_a->property(Json{{"name", "ArchivedShelfTile"}}, "numberText"), s("1"));
        WAIT_FOR(QString::number(_a->count(annaRow)), s("0"));
        QVERIFY(_a->act("click", Json{{"name", "ArchivedShelfTile"}}));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "LeaveArchiveRow"}})), s("1"));
        WAIT_FOR(QString::number(_a->count(annaRow)), s("1"));
        shoot(*_a, "a-archive.png");
        QVERIFY(fromSheet("Aus dem Archiv holen"));
        WAIT_FOR(QString::number(_a->count(annaRow)), s("0"));
        QVERIFY(_a->act("click", Json{{"name", "LeaveArchiveRow"}}));
        WAIT_FOR(QString::number(_a->count(annaRow)), s("1"));
        QCOMPARE(_a->count(Json{{"name", "ArchivedShelfTile"}}), 0);

        // Anna writes three messages into the chat demo has open: no badge, and the service
        // counts none unread either (a later conversation list would show them).
        QVERIFY(_b->act("click", demoRow));
        WAIT_FOR(_b->read(Json{{"cmd", "focused"}}, "class"), s("QPlainTextEdit"));
        for (const char *text : {"eins", "zwei", "drei"})
            QVERIFY(send(*_b, text));
        WAIT_FOR(QString::number(_a->count(message("drei"))), s("1"));
        QCOMPARE(_a->property(annaRow, "unreadCount"), s("0"));
        const auto serviceUnread = [&] {
            return QString::number(_service->controlGet(s("/_control/unread?user=demo"))
                                       .value(s("unread"))
                                       .toObject()
                                       .value(s("anna"))
                                       .toInt(-1));
        };
        WAIT_FOR(serviceUnread(), s("0"));
        QCOMPARE(_a->property(annaRow, "unreadCount"), s("0"));

        // Closed, anna writes on; opened again, the newest is in view and the divider stands above
        // the first unread one.
        QVERIFY(_a->act("click", Json{{"name", "ChatBackButton"}}));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "ChatDetailPanel"}})), s("0"));
        for (const char *text : {"vier", "fünf"})
            QVERIFY(send(*_b, text));
        WAIT_FOR(_a->property(annaRow, "unreadCount"), s("2"));
        QVERIFY(_a->act("click", annaRow));
        WAIT_FOR(QString::number(_a->count(message("fünf"))), s("1"));
        const auto geometry = [&](const Json &selector, const char *key) {
            Json r = selector;
            r["cmd"] = "geometry";
            return _a->read(r, key);
        };
        WAIT_FOR(geometry(message("fünf"), "shown"), s("true"));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "ChatUnreadDivider"}})), s("1"));
        const int divider = geometry(Json{{"name", "ChatUnreadDivider"}}, "y").toInt();
        QVERIFY(geometry(message("drei"), "y").toInt() < divider);
        QVERIFY(divider < geometry(message("vier"), "y").toInt());
        WAIT_FOR(_a->property(annaRow, "unreadCount"), s("0"));

        // Pinned through the row's sheet; the pin outlives a restart of the program.
        QVERIFY(fromSheet("Anheften"));
        WAIT_FOR(_a->property(annaRow, "pinned"), s("true"));
        shoot(*_a, "a-shell.png");
        shoot(*_b, "b-shell.png");
        _a.reset();
        startA();
        if (QTest::currentTestFailed())
            return;
        WAIT_FOR(QString::number(_a->count(annaRow)), s("1"));
        WAIT_FOR(_a->property(annaRow, "pinned"), s("true"));
        QVERIFY2(_a->running() && _b->running(), "a program ended during the story");
    }

    // The installation keeps its device id: started again on the same folder, the program signs in
    // as the device it was, so neither the service nor the peers see a new device at each start.
    // Only what is seen counts as read: with the chat open but its window hidden, a message counts
    // as unread and its sender sees no receipt; once the window is shown and active again, the
    // receipt goes and the count is gone.
    void aMessageToAMinimisedWindowStaysUnreadUntilItIsSeen()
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
        _a = std::make_unique<Program>(s("A (demo)"), dir.filePath(s("a")));
        _b = std::make_unique<Program>(s("B (anna)"), dir.filePath(s("b")));
        _a->start(*_service, s("e2e-seen-a"));
        _b->start(*_service, s("e2e-seen-b"));
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        QVERIFY2(_b->waitForDriver(kWait), "program B's driver did not answer");
        for (Program *p : {_a.get(), _b.get()})
            WAIT_FOR(p->location(), s("/login"));
        QVERIFY(_a->signIn("demo", "demo1234"));
        QVERIFY(_b->signIn("anna", "anna1234"));
        for (Program *p : {_a.get(), _b.get()})
            WAIT_FOR(p->location(), s("/"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);
        const std::string anna = _service->address(s("anna")).toStdString();
        const std::string demo = _service->address(s("demo")).toStdString();
        const Json annaRow{{"name", "ConversationRow"}, {"where", {{"peerJid", anna}}}};
        const Json demoRow{{"name", "ConversationRow"}, {"where", {{"peerJid", demo}}}};
        const auto send = [](Program &p, const char *text) {
            return p.type(s(text)) &&
                   p.read(Json{{"cmd", "key"}, {"key", "Return"}}, "target") == s("QPlainTextEdit");
        };
        const auto message = [](const char *text) {
            return Json{{"name", "ChatMessage"}, {"where", {{"messageText", text}}}};
        };
        const auto receiptsOf = [&](const QString &id) {
            int n = 0;
            for (const DevService::Frame &f : _service->framesOfType(s("read_receipt"), s("demo")))
                if (f.json().value(s("payload")).toObject().value(s("messageIds")).toArray().contains(id))
                    ++n;
            return n;
        };

        // demo opens the chat with anna and writes; anna opens hers and answers while demo looks.
        QVERIFY(_a->startChat("anna"));
        WAIT_FOR(QString::number(_a->count(Json{{"name", "NewChatDialog"}})), s("0"));
        QVERIFY(send(*_a, "hallo"));
        // The new-chat dialog had the focus; with no window manager here, demo's window takes it
        // back as a desktop would give it.
        QVERIFY(_a->ok(Json{{"cmd", "window"}, {"action", "show"}}));
        WAIT_FOR(_b->property(demoRow, "unreadCount"), s("1"));
        QVERIFY(_b->act("click", demoRow));
        WAIT_FOR(_b->property(demoRow, "unreadCount"), s("0"));
        QVERIFY(send(*_b, "gesehen"));
        WAIT_FOR(_b->property(message("gesehen"), "messageStatus"), s("read"));
        QCOMPARE(_a->property(annaRow, "unreadCount"), s("0"));

        // demo's window is minimised, the chat still open in it; anna writes again. (Hiding it
        // would end a program that has no tray, as this one has none.)
        QVERIFY(_a->ok(Json{{"cmd", "window"}, {"action", "minimize"}}));
        QVERIFY(send(*_b, "versteckt"));
        WAIT_FOR(QString::number(_a->count(message("versteckt"))), s("1"));
        WAIT_FOR(_a->property(annaRow, "unreadCount"), s("1"));
        const QString hiddenId = _b->property(message("versteckt"), "messageId");
        QVERIFY(!hiddenId.isEmpty());
        QCOMPARE(_b->property(message("versteckt"), "messageStatus"), s("delivered"));
        QCOMPARE(receiptsOf(hiddenId), 0);

        // Shown again and given the focus: the receipt goes, once, and the count is gone.
        QCOMPARE(_a->read(Json{{"cmd", "window"}, {"action", "show"}}, "visible"), s("true"));
        WAIT_FOR(_b->property(message("versteckt"), "messageStatus"), s("read"));
        WAIT_FOR(_a->property(annaRow, "unreadCount"), s("0"));
        QCOMPARE(receiptsOf(hiddenId), 1);
        shoot(*_a, "a-seen-again.png");
        QVERIFY2(_a->running() && _b->running(), "a program ended during the story");
    }

    void aRestartedProgramIsTheSameDevice()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (int run = 1; run <= 2; ++run) {
            _a = std::make_unique<Program>(s("A (demo)"), dir.filePath(s("a")));
            _a->start(*_service, s("e2e-device-a"));
            QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
            WAIT_FOR(_a->location(), s("/login"));
            QVERIFY(_a->signIn("demo", "demo1234"));
            WAIT_FOR(_a->location(), s("/"));
            QTRY_COMPARE_WITH_TIMEOUT(_service->framesOfType(s("auth")).size(), run, kWait);
            _a.reset();
        }
        QStringList devices;
        for (const DevService::Frame &f : _service->framesOfType(s("auth")))
            devices << f.json().value(s("payload")).toObject().value(s("deviceId")).toString();
        QCOMPARE(devices.size(), 2);
        QVERIFY2(devices[0].startsWith(s("windows-")), qPrintable(devices[0]));
        QCOMPARE(devices[1], devices[0]);
    }
};

KORVELIN_TEST(TwoProgramsE2eTest)
#include "two_programs_e2e_test.moc"
