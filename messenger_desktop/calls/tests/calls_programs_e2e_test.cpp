// Real calls between two korvelin-shell processes, through their screens: each program's call
// service on the real GStreamer engine (the call module beside the program, loaded at the first
// call), signalled through the local service over TLS, with the engine's test sources and ICE on
// 127.0.0.1 only. Two processes, since inside one both peers would share one DTLS certificate and
// a fault in the fingerprint check would hide.
//
// demo types "/anruf anna -- Umzug"; anna's overlay shows the reason, "Annehmen" brings both call
// pages up with the same four words; demo's hold silences it for anna and "FORTS." brings the
// sound back; "BEENDEN" ends both and the chats are there as they were. A video call from the
// header's button paints anna's picture on demo's page. An unanswered call ends by itself on both
// sides, and signing out during a call ends it for the peer. While ben's invitation waits on anna,
// demo's call replaces it, and the answered call has its media. Then a call whose answer has its
// fingerprints altered on the way ends on the side that checks it.

#include "driven_program.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
// QCOMPARE on Json values: Qt Test's qfloat16 overload must see the whole type.
#include <qfloat16.h>

#include <memory>

using korvelin::Json;
using korvelin::testing::DevService;
using Program = korvelin::test::DrivenProgram;
using korvelin::test::shoot;
using korvelin::test::shootCallFrame;

namespace {
constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text) { return korvelin::test::driveText(text); }
} // namespace

namespace {

// Louder than this is the test tone; quieter is silence.
constexpr double kHeard = -40;
constexpr double kSilent = -70;

Json callOf(Program &p)
{
    return p.call(Json{{"cmd", "call"}});
}
QString stateOf(Program &p)
{
    return p.read(Json{{"cmd", "call"}}, "state");
}
bool act(Program &p, Json action)
{
    action["cmd"] = "callAction";
    return p.ok(action);
}
double levelOf(Program &p)
{
    const Json c = callOf(p);
    return c.value("remoteAudioLevel", Json()).is_number() ? c["remoteAudioLevel"].get<double>() : -1000;
}
qint64 framesOf(Program &p)
{
    return callOf(p).value("remoteFrames", qint64(-1));
}

QString textOf(Program &p, const char *name)
{
    return p.read(Json{{"cmd", "text"}, {"name", name}}, "text");
}
// How many chat panels the program shows.
int chatPanels(Program &p)
{
    return p.count(Json{{"name", "ChatDetailPanel"}});
}

// Polls until `test` holds; false when the time runs out.
bool until(const std::function<bool()> &test, int timeoutMs = kWait)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!test()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The pictures stop: no new one for a while (those already on their way may still come).
bool picturesStop(Program &p)
{
    return until([&] {
        const qint64 before = framesOf(p);
        QTest::qWait(700);
        return framesOf(p) == before;
    });
}

} // namespace

class CallsProgramsE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<Program> _demo;
    std::unique_ptr<Program> _anna;

    // The call of the pending invitation on `callee`, once it is announced; empty when none came.
    QString invitationOn(Program &callee)
    {
        QString id;
        until([&] {
            const Json c = callOf(callee);
            if (c.value("incoming", Json()).is_object())
                id = QString::fromStdString(c["incoming"].value("callId", std::string()));
            return !id.isEmpty();
        });
        return id;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234"), s("ben:ben1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // Test sources, the peer's voice only measured, no STUN server, ICE on loopback alone:
        // nothing leaves this machine.
        const QStringList media{s("--call-capture"), s("test"),          s("--call-audio-out"),
                                s("none"),           s("--stun-hosts="), s("--ice-addresses"),
                                s("127.0.0.1")};
        _demo = std::make_unique<Program>(s("demo"), _dir->filePath(s("demo")));
        _anna = std::make_unique<Program>(s("anna"), _dir->filePath(s("anna")));
        _demo->start(*_service, s("e2e-call-demo"), media);
        _anna->start(*_service, s("e2e-call-anna"), media);
        QVERIFY2(_demo->waitForDriver(kWait), "demo's driver did not answer");
        QVERIFY2(_anna->waitForDriver(kWait), "anna's driver did not answer");
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->location(), s("/login"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        QVERIFY(_anna->signIn("anna", "anna1234"));
        for (Program *p : {_demo.get(), _anna.get()}) {
            WAIT_FOR(p->location(), s("/"));
            WAIT_FOR(stateOf(*p), s("idle"));
        }
    }

    void cleanup() { korvelin::test::printOutputsAfterFailure({_demo.get(), _anna.get()}, _service.get()); }

    void cleanupTestCase()
    {
        _demo.reset();
        _anna.reset();
        _service.reset();
    }

    void voiceCallThroughTheScreens()
    {
        Program &demo = *_demo, &anna = *_anna;
        // Start-up loads no media framework: the call module is still unloaded.
        QCOMPARE(callOf(demo).value("livePipelines", Json(0)), Json());
        // demo opens the chat with anna ("+", the name, "Starten") and types the command.
        QVERIFY(demo.startChat("anna"));
        QCOMPARE(chatPanels(demo), 1);
        const int annaPanels = chatPanels(anna);
        QVERIFY(demo.type(s("/anruf anna -- Umzug")));
        QVERIFY(demo.ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(demo.location(), s("/call"));
        WAIT_FOR(demo.page(), s("korvelin::CallScreen"));
        WAIT_FOR(textOf(demo, "CallPeerName"), s("anna"));

        // anna's main screen is covered by the overlay with the reason.
        WAIT_FOR(textOf(anna, "IncomingCallReason"), s("„Umzug\""));
        QCOMPARE(textOf(anna, "IncomingCallName"), s("demo"));
        QCOMPARE(textOf(anna, "IncomingCallKind"), s("Eingehender Anruf"));
        WAIT_FOR(textOf(demo, "CallStatus"), s("VERBINDE..."));
        shoot(anna, "call-overlay-anna.png");
        QVERIFY(anna.act("click", Json{{"name", "IncomingCallAccept"}}));
        WAIT_FOR(anna.page(), s("korvelin::CallScreen"));
        QCOMPARE(anna.count(Json{{"name", "IncomingCallOverlay"}}), 0);

        // Both pages connected, the duration running, the same four words on both.
        static const QRegularExpression duration(s("^\\d\\d:\\d\\d$"));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("connected"));
            WAIT_FOR(QString::number(p->count(Json{{"name", "CallSafetyWords"}})), s("1"));
            QVERIFY2(duration.match(textOf(*p, "CallStatus")).hasMatch(), qPrintable(textOf(*p, "CallStatus")));
            QCOMPARE(textOf(*p, "CallQuality"), s("GUT"));
        }
        const QString words = textOf(demo, "CallSafetyWords");
        QCOMPARE(words.split(s("  ·  ")).size(), 4);
        QCOMPARE(textOf(anna, "CallSafetyWords"), words);
        QCOMPARE(textOf(anna, "CallSafetyHint"), s("Einmal laut vergleichen — hört ihr dasselbe, hört niemand mit."));
        shoot(demo, "call-voice-demo.png");

        // "HALTEN": demo's page shows the call held, and anna hears silence until "FORTS.".
        QVERIFY2(until([&] { return levelOf(anna) > kHeard; }), "anna does not hear demo");
        QVERIFY(demo.act("click", Json{{"name", "CallHoldButton"}}));
        WAIT_FOR(textOf(demo, "CallHeld"), s("GEHALTEN"));
        QCOMPARE(textOf(demo, "CallHoldButton"), s("FORTS."));
        QVERIFY2(until([&] { return levelOf(anna) < kSilent; }), "anna still hears demo on hold");
        QVERIFY(demo.act("click", Json{{"name", "CallHoldButton"}}));
        QCOMPARE(textOf(demo, "CallHoldButton"), s("HALTEN"));
        QVERIFY2(until([&] { return levelOf(anna) > kHeard; }), "anna does not hear demo again");

        // "BEENDEN": both show the end, the pages close, the chats are as they were.
        QVERIFY(demo.act("click", Json{{"name", "CallHangupButton"}}));
        WAIT_FOR(textOf(demo, "CallEndedLabel") + textOf(anna, "CallEndedLabel"), s("ANRUF BEENDETANRUF BEENDET"));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(p->location(), s("/"));
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
            WAIT_FOR(QString::fromStdString(callOf(*p).value("livePipelines", Json()).dump()), s("0"));
        }
        QCOMPARE(chatPanels(demo), 1);
        QCOMPARE(chatPanels(anna), annaPanels);
    }

    void videoCallShowsThePeersPicture()
    {
        Program &demo = *_demo, &anna = *_anna;
        QVERIFY(demo.act("click", Json{{"name", "ChatHeaderButton"}, {"where", {{"toolTip", "Video-Anruf"}}}}));
        WAIT_FOR(demo.page(), s("korvelin::CallScreen"));
        WAIT_FOR(textOf(anna, "IncomingCallKind"), s("Eingehender Videoanruf"));
        QCOMPARE(anna.count(Json{{"name", "IncomingCallReason"}}), 0);
        QVERIFY(anna.act("click", Json{{"name", "IncomingCallAccept"}}));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("connected"));
            QVERIFY2(until([&] { return levelOf(*p) > kHeard && framesOf(*p) > 5; }),
                     qPrintable(p->name() + s(" receives no media: ") + QString::fromStdString(callOf(*p).dump())));
            QCOMPARE(callOf(*p)["remoteFrameSize"], Json::array({320, 240}));
            WAIT_FOR(QString::number(p->count(Json{{"name", "CallRemoteVideo"}})), s("1"));
        }
        // The remote area of demo's window is the peer's moving picture, not black.
        QTemporaryDir grabs;
        const QString file = grabs.filePath(s("demo.png"));
        QVERIFY(demo.ok(Json{{"cmd", "grab"}, {"path", file.toStdString()}}));
        const Json area = demo.call(Json{{"cmd", "geometry"}, {"name", "CallRemoteVideo"}});
        const QImage window(file);
        QVERIFY(!window.isNull());
        const qreal dpr = qreal(window.width()) / area.value("width", 1);
        const QImage remote = window.copy(QRect(QPoint(0, 0), QSize(area.value("width", 0), area.value("height", 0)) * dpr));
        // The test picture is a bright ball on black: a black area without it has no bright pixel.
        int lit = 0;
        for (int y = 0; y < remote.height(); y += 4)
            for (int x = 0; x < remote.width(); x += 4)
                lit += qGray(remote.pixel(x, y)) > 128 ? 1 : 0;
        QVERIFY2(lit > 20, "demo's remote area is black");
        shoot(demo, "call-video-demo.png");
        shoot(anna, "call-video-anna.png");
        shootCallFrame(demo, "call-demo-sees-anna.png");

        // demo's video switch stops and starts anna's pictures; anna hangs up.
        QVERIFY(demo.act("click", Json{{"name", "CallVideoButton"}}));
        QCOMPARE(textOf(demo, "CallVideoButton"), s("VIDEO AUS"));
        QVERIFY2(picturesStop(anna), "anna still gets pictures");
        const qint64 stopped = framesOf(anna);
        QVERIFY(demo.act("click", Json{{"name", "CallVideoButton"}}));
        QVERIFY2(until([&] { return framesOf(anna) > stopped + 3; }), "anna's pictures do not come back");
        QVERIFY(anna.act("click", Json{{"name", "CallHangupButton"}}));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
            WAIT_FOR(QString::fromStdString(callOf(*p).value("livePipelines", Json()).dump()), s("0"));
        }

        // Every candidate that went through the service named 127.0.0.1, and nothing else.
        const auto candidates = _service->framesOfType(s("call_ice_candidate"));
        QVERIFY(!candidates.isEmpty());
        static const QRegularExpression address(QStringLiteral("\\b(\\d{1,3}(\\.\\d{1,3}){3})\\b"));
        for (const auto &f : candidates) {
            const QString text = f.json()
                                     .value(s("payload"))
                                     .toObject()
                                     .value(s("candidate"))
                                     .toObject()
                                     .value(s("candidate"))
                                     .toString();
            for (auto it = address.globalMatch(text); it.hasNext();)
                QCOMPARE(it.next().captured(1), s("127.0.0.1"));
        }
    }

    // With a short ring time on both sides, nobody answers: the overlay goes, demo's page shows
    // the end and closes.
    void unansweredCallEndsByItself()
    {
        Program &demo = *_demo, &anna = *_anna;
        for (Program *p : {&demo, &anna})
            QVERIFY(act(*p, {{"action", "ringTimeout"}, {"ms", 3000}}));
        QVERIFY(demo.act("click", Json{{"name", "ChatHeaderButton"}, {"where", {{"toolTip", "Anrufen"}}}}));
        WAIT_FOR(textOf(anna, "IncomingCallKind"), s("Eingehender Anruf"));
        WAIT_FOR(QString::number(anna.count(Json{{"name", "IncomingCallOverlay"}})), s("0"));
        WAIT_FOR(demo.page(), s("korvelin::MainScreen"));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("idle"));
            QVERIFY(act(*p, {{"action", "ringTimeout"}, {"ms", 45000}}));
        }
        QVERIFY(!_service->framesOfType(s("call_terminate"), s("demo")).isEmpty());
    }

    // demo leaves the call page without ending the call, then signs out: anna's call ends.
    void signingOutEndsTheCallForThePeer()
    {
        Program &demo = *_demo, &anna = *_anna;
        QVERIFY(demo.act("click", Json{{"name", "ChatHeaderButton"}, {"where", {{"toolTip", "Anrufen"}}}}));
        WAIT_FOR(textOf(anna, "IncomingCallKind"), s("Eingehender Anruf"));
        QVERIFY(anna.act("click", Json{{"name", "IncomingCallAccept"}}));
        for (Program *p : {&demo, &anna})
            WAIT_FOR(stateOf(*p), s("connected"));
        QVERIFY(demo.act("go", Json{{"path", "/"}}));
        WAIT_FOR(demo.page(), s("korvelin::MainScreen"));
        QCOMPARE(stateOf(demo), s("connected"));
        QVERIFY(demo.act("click", Json{{"name", "SidebarMenuButton"}}));
        WAIT_FOR(QString::number(demo.count(Json{{"name", "SidebarMenuEntry"}, {"where", {{"value", "logout"}}}})),
                 s("1"));
        QVERIFY(demo.act("click", Json{{"name", "SidebarMenuEntry"}, {"where", {{"value", "logout"}}}}));
        WAIT_FOR(QString::number(demo.count(Json{{"name", "LogoutConfirm"}})), s("1"));
        QVERIFY(demo.act("click", Json{{"name", "LogoutConfirm"}}));
        WAIT_FOR(demo.location(), s("/login"));
        WAIT_FOR(textOf(anna, "CallEndedLabel"), s("ANRUF BEENDET"));
        WAIT_FOR(anna.page(), s("korvelin::MainScreen"));
        for (Program *p : {&demo, &anna})
            WAIT_FOR(stateOf(*p), s("idle"));
        // demo comes back for the next case.
        QVERIFY(demo.signIn("demo", "demo1234"));
        WAIT_FOR(demo.location(), s("/"));
    }

    // ben (a bare client) rings anna first; demo's call comes while ben's invitation waits and
    // takes its place. Accepting demo's answers demo's own offer: both hear each other and see
    // the same words, and ben gets no answer.
    void aSecondCallerIsAnsweredWithItsMedia()
    {
        Program &demo = *_demo, &anna = *_anna;
        for (Program *p : {&demo, &anna})
            WAIT_FOR(stateOf(*p), s("idle"));
        korvelin::devservice::testing::RawClient ben;
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        const QString bens = s("ben-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        const QString to = _service->address(s("anna"));
        ben.send(s("call_offer"), QJsonObject{{s("to"), to},
                                              {s("callId"), bens},
                                              {s("sdp"), QJsonObject{{s("sdp"), s("v=0\r\n")}, {s("type"), s("offer")}}}});
        ben.send(s("call_invite"),
                 QJsonObject{{s("to"), to}, {s("callId"), bens}, {s("isVideo"), false}, {s("callType"), s("1to1")}});
        QCOMPARE(invitationOn(anna), bens);
        QVERIFY(act(
            demo,
            {{"action", "place"}, {"peer", to.toStdString()}, {"video", false}}));
        QString demos;
        QVERIFY2(until([&] {
                     demos = invitationOn(anna);
                     return !demos.isEmpty() && demos != bens;
                 }),
                 "demo's invitation did not reach anna");
        QVERIFY(act(anna, {{"action", "accept"}, {"callId", demos.toStdString()}}));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("connected"));
            QVERIFY2(until([&] { return levelOf(*p) > kHeard; }),
                     qPrintable(p->name() + s(" hears nothing: ") + QString::fromStdString(callOf(*p).dump())));
        }
        QVERIFY2(until([&] { return callOf(demo)["safetyWords"].size() == 4; }), "demo shows no words");
        QCOMPARE(callOf(anna)["safetyWords"], callOf(demo)["safetyWords"]);
        QVERIFY(!ben.hasType(s("call_answer")));
        QVERIFY(act(demo, {{"action", "end"}}));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("idle"));
            WAIT_FOR(QString::fromStdString(callOf(*p).value("livePipelines", Json()).dump()), s("0"));
        }
    }

    void alteredFingerprintEndsTheCall()
    {
        Program &demo = *_demo, &anna = *_anna;
        for (Program *p : {&demo, &anna})
            WAIT_FOR(stateOf(*p), s("idle"));
        // anna's answer reaches demo with fingerprints that are not those of anna's certificate.
        QVERIFY(_service->controlPost(s("/_control/calls/tamper"), {{s("type"), s("call_answer")}})
                    .value(s("ok"))
                    .toBool());
        QVERIFY(act(
            demo,
            {{"action", "place"}, {"peer", _service->address(s("anna")).toStdString()}, {"video", false}}));
        const QString callId = invitationOn(anna);
        QVERIFY2(!callId.isEmpty(), "no invitation reached anna");
        QVERIFY(act(anna, {{"action", "accept"}, {"callId", callId.toStdString()}}));
        // Once DTLS is up demo finds the certificate is not the one the answer names, and both end.
        QVERIFY2(until([&] { return demo.output().contains(s("certificate is not the one")); }),
                 "demo did not notice the altered fingerprint");
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("idle"));
            WAIT_FOR(QString::fromStdString(callOf(*p).value("livePipelines", Json()).dump()), s("0"));
        }
        QVERIFY(!anna.output().contains(s("certificate is not the one")));
        QVERIFY2(demo.running() && anna.running(), "a program ended during the calls");
    }
};

KORVELIN_TEST(CallsProgramsE2eTest)
#include "calls_programs_e2e_test.moc"
