// A real call between two korvelin-shell processes: each program's call service on the real
// GStreamer engine (the call module beside the program, loaded at the first call), signalled
// through the local service over TLS, with the engine's test sources and ICE on 127.0.0.1 only.
// Two processes, since inside one both peers would share one DTLS certificate and a fault in the
// fingerprint check would hide. There is no call page yet, so the test driver stands in for its
// buttons ("callAction") and reads what the page would show ("call").
//
// demo places a video call, anna accepts; both reach connected, hear a tone and see pictures,
// and derive the same four safety words; hold, mute and the video switch change what the other
// side receives; the hang-up ends both and frees the pipelines. Then a call whose answer has its
// fingerprints altered on the way ends on the side that checks it.

#include "korvelin_test.h"
#include "driven_program.h"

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
            QSKIP("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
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

    void videoCallBetweenTwoPrograms()
    {
        Program &demo = *_demo, &anna = *_anna;
        // Start-up loads no media framework: the call module is still unloaded.
        QCOMPARE(callOf(demo).value("livePipelines", Json(0)), Json());

        QVERIFY(act(
            demo,
            {{"action", "place"}, {"peer", _service->address(s("anna")).toStdString()}, {"video", true}}));
        const QString callId = invitationOn(anna);
        QVERIFY2(!callId.isEmpty(), "no invitation reached anna");
        const Json incoming = callOf(anna)["incoming"];
        QCOMPARE(incoming["from"], Json(_service->address(s("demo")).toStdString()));
        QCOMPARE(incoming["isVideo"], Json(true));
        WAIT_FOR(stateOf(demo), s("connecting"));

        QVERIFY(act(anna, {{"action", "accept"}, {"callId", callId.toStdString()}}));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("connected"));
            // Sound above silence and moving pictures arrive on both sides.
            QVERIFY2(until([&] { return levelOf(*p) > kHeard && framesOf(*p) > 5; }),
                     qPrintable(p->name() + s(" receives no media: ") +
                                QString::fromStdString(callOf(*p).dump())));
            QCOMPARE(callOf(*p)["remoteFrameSize"], Json::array({320, 240}));
        }
        shoot(demo, "call-demo.png");
        shootCallFrame(demo, "call-demo-sees-anna.png");
        shootCallFrame(anna, "call-anna-sees-demo.png");

        // The same four words on both sides, from the real fingerprints of the two descriptions.
        const Json words = callOf(demo)["safetyWords"];
        QCOMPARE(words.size(), size_t(4));
        QCOMPARE(callOf(anna)["safetyWords"], words);

        // Hold silences demo's microphone for anna, mute does too, and releasing hold does not
        // unmute; demo's video switch stops and starts anna's pictures.
        QVERIFY(act(demo, {{"action", "hold"}, {"on", true}}));
        QVERIFY2(until([&] { return levelOf(anna) < kSilent; }), "anna still hears demo on hold");
        QVERIFY(levelOf(demo) > kHeard); // the other direction is left alone
        QVERIFY(act(demo, {{"action", "mute"}, {"on", true}}));
        QVERIFY(act(demo, {{"action", "hold"}, {"on", false}}));
        QCOMPARE(callOf(demo)["localAudio"], Json::array({false}));
        QVERIFY(act(demo, {{"action", "mute"}, {"on", false}}));
        QVERIFY2(until([&] { return levelOf(anna) > kHeard; }), "anna does not hear demo again");
        QVERIFY(act(demo, {{"action", "video"}, {"on", false}}));
        QVERIFY2(picturesStop(anna), "anna still gets pictures");
        const qint64 stopped = framesOf(anna);
        QVERIFY(act(demo, {{"action", "video"}, {"on", true}}));
        QVERIFY2(until([&] { return framesOf(anna) > stopped + 3; }), "anna's pictures do not come back");

        // The hang-up ends both calls and frees every pipeline.
        QVERIFY(act(demo, {{"action", "end"}}));
        for (Program *p : {&demo, &anna}) {
            WAIT_FOR(stateOf(*p), s("idle"));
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
