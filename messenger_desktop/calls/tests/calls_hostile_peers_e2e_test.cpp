// A signed-in korvelin-shell process against peers that do not play by the rules, with raw
// clients of the local service over TLS on loopback: a flood of huge ICE candidates from somebody
// without a call, and a second caller whose invitation replaces the one that waits. Where memory
// is the fault, the program's resident memory is read before and after.
//
// The program runs with the engine's test sources, no STUN server and ICE on 127.0.0.1 only, and
// with a small sanitizer quarantine, so memory that was freed shows as freed.

#include "driven_program.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using korvelin::Json;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;
using Program = korvelin::test::DrivenProgram;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 statusKb(qint64 pid, const char *key)
{
    QFile status(s("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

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
// The call id of the invitation that waits on the program, or empty.
QString incomingOf(Program &p)
{
    const Json c = callOf(p);
    if (!c.value("incoming", Json()).is_object())
        return {};
    return QString::fromStdString(c["incoming"].value("callId", std::string()));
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

} // namespace

class CallsHostilePeersE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<Program> _anna;
    RawClient _ben;
    RawClient _mallory;

    QString anna() const { return _service->address(s("anna")); }

    void sendOffer(RawClient &from, const QString &callId, const QString &sdp)
    {
        from.send(s("call_offer"),
                  QJsonObject{{s("to"), anna()},
                              {s("callId"), callId},
                              {s("sdp"), QJsonObject{{s("sdp"), sdp}, {s("type"), s("offer")}}}});
    }
    void sendInvite(RawClient &from, const QString &callId)
    {
        from.send(s("call_invite"), QJsonObject{{s("to"), anna()},
                                                {s("callId"), callId},
                                                {s("isVideo"), false},
                                                {s("callType"), s("1to1")}});
    }
    void sendCandidate(RawClient &from, const QString &callId, const QString &text)
    {
        from.send(s("call_ice_candidate"),
                  QJsonObject{
                      {s("to"), anna()},
                      {s("callId"), callId},
                      {s("candidate"),
                       QJsonObject{{s("candidate"), text}, {s("sdpMid"), s("0")}, {s("sdpMLineIndex"), 0}}}});
    }
    // Received call frames of a type for one call id.
    static int countFor(const RawClient &client, const char *type, const QString &callId)
    {
        int n = 0;
        for (const QJsonObject &f : client.framesOfType(s(type)))
            n += payloadOf(f).value(s("callId")).toString() == callId ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("anna:anna1234"), s("ben:ben1234"), s("mallory:mallory1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _anna = std::make_unique<Program>(s("anna"), _dir->filePath(s("anna")));
        // Freed memory is given back to the allocator soon, so the resident memory tells what is kept.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        _anna->setEnv(s("ASAN_OPTIONS"),
                      (asan.isEmpty() ? QString() : asan + s(":")) + s("quarantine_size_mb=1"));
        _anna->start(*_service, s("e2e-hostile-anna"),
                     {s("--call-capture"), s("test"), s("--call-audio-out"), s("none"), s("--stun-hosts="),
                      s("--ice-addresses"), s("127.0.0.1")});
        QVERIFY2(_anna->waitForDriver(kWait), "anna's driver did not answer");
        WAIT_FOR(_anna->location(), s("/login"));
        QVERIFY(_anna->signIn("anna", "anna1234"));
        WAIT_FOR(_anna->location(), s("/"));
        WAIT_FOR(stateOf(*_anna), s("idle"));
        QVERIFY(_ben.signIn(*_service, s("ben"), s("ben1234")));
        QVERIFY(_mallory.signIn(*_service, s("mallory"), s("mallory1234")));
    }

    void cleanup() { korvelin::test::printOutputsAfterFailure({_anna.get()}, _service.get()); }

    void cleanupTestCase()
    {
        _anna.reset();
        _service.reset();
    }

    // Huge candidates from somebody with no call, also while another caller's invitation waits,
    // are not kept: the memory they took is free again.
    void candidatesWithoutACallAreNotKept_data()
    {
        QTest::addColumn<bool>("invitationWaits");
        QTest::newRow("no call at all") << false;
        QTest::newRow("while another caller's invitation waits") << true;
    }
    void candidatesWithoutACallAreNotKept()
    {
        QFETCH(bool, invitationWaits);
        Program &p = *_anna;
        WAIT_FOR(stateOf(p), s("idle"));
        const QString bensCall = s("ben-%1").arg(QDateTime::currentMSecsSinceEpoch());
        if (invitationWaits) {
            sendInvite(_ben, bensCall);
            WAIT_FOR(incomingOf(p), bensCall);
            // A ringing invitation gets the call engine ready in the background. What that loads
            // stays for the program's life and is not the candidates' memory: the measure starts
            // once the engine is there.
            QVERIFY2(until([&] {
                         const Json c = callOf(p);
                         return c.contains("livePipelines") && !c["livePipelines"].is_null();
                     }),
                     qPrintable(QString::fromStdString(callOf(p).dump())));
        }
        const qint64 pid = p.processId();
        const qint64 before = statusKb(pid, "VmRSS");
        QVERIFY(before > 0);
        const QString huge(512 * 1024, QLatin1Char('c'));
        const QString flood = s("flood-") + bensCall;
        constexpr int floods = 40;
        for (int i = 0; i < floods; ++i)
            sendCandidate(_mallory, flood, huge + QString::number(i));
        // One small one last: once it waits, every huge one before it has been handled.
        sendCandidate(_mallory, flood, s("candidate:1 1 UDP 1 127.0.0.1 9 typ host"));
        QVERIFY2(until([&] { return callOf(p).value("parkedItems", -1) == 1; }),
                 qPrintable(QString::fromStdString(callOf(p).dump())));
        QVERIFY(callOf(p).value("parkedBytes", qint64(-1)) < 4096);
        // The memory the frames went through is free again: what is left is below what keeping
        // them would take (20 MiB).
        const bool settled = until([&] { return statusKb(pid, "VmRSS") - before < 16 * 1024; });
        const qint64 after = statusKb(pid, "VmRSS");
        qInfo().noquote() << QStringLiteral(
                                 "resident memory %1 kB before, %2 kB after %3 candidates of 512 KiB")
                                 .arg(before)
                                 .arg(after)
                                 .arg(floods);
        QVERIFY2(settled, qPrintable(QString::number(after - before)));
        if (invitationWaits) {
            // ben's invitation still waits, untouched; he takes it back.
            QCOMPARE(incomingOf(p), bensCall);
            _ben.send(s("call_terminate"),
                      QJsonObject{{s("to"), anna()}, {s("callId"), bensCall}, {s("reason"), s("ended")}});
            WAIT_FOR(incomingOf(p), QString());
        }
        WAIT_FOR(stateOf(p), s("idle"));
    }

    // ben's invitation waits when mallory's comes and replaces it; accepting mallory's answers
    // mallory's offer at once, and ben gets no answer. The offers are real ones of the engine.
    void secondCallersOfferIsKeptWithItsInvitation_data()
    {
        QTest::addColumn<bool>("offersFirst");
        QTest::newRow("each offer with its invitation") << false;
        QTest::newRow("both offers before both invitations") << true;
    }
    void secondCallersOfferIsKeptWithItsInvitation()
    {
        QFETCH(bool, offersFirst);
        Program &p = *_anna;
        WAIT_FOR(stateOf(p), s("idle"));
        // A real offer: anna's own, of a call she places to ben and ends.
        const auto offersBefore = _ben.countOf(s("call_offer"));
        QVERIFY(act(
            p, {{"action", "place"}, {"peer", _service->address(s("ben")).toStdString()}, {"video", false}}));
        QVERIFY2(until([&] { return _ben.countOf(s("call_offer")) > offersBefore; }), "ben got no offer");
        const QString sdp =
            payloadOf(_ben.lastOfType(s("call_offer"))).value(s("sdp")).toObject().value(s("sdp")).toString();
        QVERIFY(sdp.startsWith(s("v=0")));
        QVERIFY(act(p, {{"action", "end"}}));
        WAIT_FOR(stateOf(p), s("idle"));

        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        const QString bens = s("b-") + stamp, mallorys = s("m-") + stamp;
        if (offersFirst) {
            sendOffer(_ben, bens, sdp);
            sendOffer(_mallory, mallorys, sdp);
            sendInvite(_ben, bens);
            WAIT_FOR(incomingOf(p), bens);
            sendInvite(_mallory, mallorys);
        } else {
            sendOffer(_ben, bens, sdp);
            sendInvite(_ben, bens);
            WAIT_FOR(incomingOf(p), bens);
            sendOffer(_mallory, mallorys, sdp);
            sendInvite(_mallory, mallorys);
        }
        WAIT_FOR(incomingOf(p), mallorys);
        QVERIFY(act(p, {{"action", "accept"}, {"callId", mallorys.toStdString()}}));
        QVERIFY2(until([&] { return countFor(_mallory, "call_answer", mallorys) == 1; }),
                 "mallory's offer was not answered");
        const QJsonObject answer = payloadOf(_mallory.lastOfType(s("call_answer")));
        QCOMPARE(answer.value(s("sdp")).toObject().value(s("type")).toString(), s("answer"));
        QVERIFY(answer.value(s("sdp")).toObject().value(s("sdp")).toString().contains(s("a=fingerprint:")));
        QCOMPARE(countFor(_ben, "call_answer", bens), 0);
        QCOMPARE(callOf(p).value("parkedItems", -1), 0);
        QVERIFY(act(p, {{"action", "end"}}));
        QVERIFY2(until([&] { return countFor(_mallory, "call_terminate", mallorys) == 1; }),
                 "mallory was not told");
        WAIT_FOR(stateOf(p), s("idle"));
        QVERIFY2(p.running(), "anna's program ended");
    }
};

KORVELIN_TEST(CallsHostilePeersE2eTest)
#include "calls_hostile_peers_e2e_test.moc"
