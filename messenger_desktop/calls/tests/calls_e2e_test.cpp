// Call signalling end to end: call services on real chat engines through the local service over
// TLS, with fake media engines. An invitation rings on both of the callee's devices; answered on
// one, the other stops ringing when "call_taken" comes; the caller completes the negotiation and
// both derive the same safety words; a third user's forged frames concern nobody's call.

#include "chat_device.h"
#include "fakes/fake_audio_sink.h"
#include "fakes/fake_calls.h"
#include "korvelin_test.h"

#include "calls/call_signalling.h"
#include "calls/call_sound_service.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "util/async.h"

#include <QTest>

using namespace korvelin;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = 15000;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A device with its call service wired as the root wires it: the engine's call events go to
// the service, and the engine's tones (one CallSoundService shared by both) follow its call.
struct CallDevice {
    testing::ChatDevice device;
    testing::FakeEngine engine;
    WebRtcEngineLoader loader{engine};
    BridgeCallSignalling signalling{device.bridge};
    std::shared_ptr<testing::AudioSinkLog> sinks = std::make_shared<testing::AudioSinkLog>();
    CallSoundService tones{std::make_unique<testing::FakeAudioSinkFactory>(sinks)};
    WebRtcService calls{signalling, loader, &tones};

    CallDevice(const DevService &service, const QString &id, const char *certificate) : device(service, id)
    {
        engine.certificate = QByteArray(certificate);
        QObject::connect(&device.chat, &ChatProvider::callEvents, &calls, &WebRtcService::handleCallEvent);
        device.chat.setCallSounds(&tones);
        device.chat.setCallToneGate([this](const std::string &type, const Json &payload) {
            return calls.concernsCallTones(type, payload);
        });
    }
};

} // namespace

class CallsE2eTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

private slots:
    void initTestCase()
    {
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("anna:anna1234"), s("ben:ben1234"), s("mallory:mallory1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase() { _service.reset(); }

    void answeredOnOneDeviceTheOtherStopsRinging()
    {
        CallDevice ben(*_service, s("ben-1"), "certificate of ben");
        CallDevice phone(*_service, s("anna-phone"), "certificate of anna's phone");
        CallDevice desk(*_service, s("anna-desk"), "certificate of anna's desk");
        QVERIFY(ben.device.signIn(*_service, s("ben"), s("ben1234")));
        QVERIFY(phone.device.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(desk.device.signIn(*_service, s("anna"), s("anna1234")));

        startDetached(ben.calls.callPeer(_service->address(s("anna")), true));
        // Both devices announce the invitation and ring; the caller is who the connection is.
        for (CallDevice *d : {&phone, &desk}) {
            QTRY_VERIFY_WITH_TIMEOUT(d->calls.pendingInvitation().has_value(), kWait);
            QCOMPARE(d->calls.pendingInvitation()->from, _service->address(s("ben")));
            QVERIFY(d->calls.pendingInvitation()->isVideo);
            QVERIFY(d->tones.isRinging());
        }
        const QString callId = *ben.calls.callId();
        QCOMPARE(phone.calls.pendingInvitation()->callId, callId);

        startDetached(desk.calls.acceptCall(callId));
        QCOMPARE(desk.calls.callState(), CallState::connected);
        // The answer reaches the caller; the phone hears the call was taken and falls silent.
        QTRY_VERIFY_WITH_TIMEOUT(ben.engine.connection() && ben.engine.connection()->remote.has_value(),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!phone.calls.pendingInvitation().has_value(), kWait);
        QVERIFY(!phone.tones.isRinging());
        QCOMPARE(phone.calls.callState(), CallState::idle);
        QVERIFY(phone.engine.captures.empty());
        QVERIFY(!desk.tones.isRinging());

        // The caller's candidates reach the device that answered, after its remote description.
        ben.engine.connection()->reportCandidate(s("candidate:1 1 UDP 1 127.0.0.1 5000 typ host"));
        QTRY_COMPARE_WITH_TIMEOUT(desk.engine.connection()->candidates.size(), size_t(1), kWait);
        // Each side's peer presents the certificate its description names; only then do both
        // derive the same four words from the two fingerprints.
        QVERIFY(ben.calls.safetyWords().isEmpty() && desk.calls.safetyWords().isEmpty());
        ben.engine.connection()->reportIce(calls::IceConnectionState::Connected);
        ben.engine.connection()->reportCertificate(desk.engine.certificate);
        desk.engine.connection()->reportCertificate(ben.engine.certificate);
        QCOMPARE(ben.calls.callState(), CallState::connected);
        QCOMPARE(desk.calls.callState(), CallState::connected);
        QTRY_COMPARE_WITH_TIMEOUT(ben.calls.safetyWords().size(), 4, kWait);
        QCOMPARE(desk.calls.safetyWords(), ben.calls.safetyWords());

        // A third user's forged end of this call, naming ben as sender, concerns nobody.
        CallDevice mallory(*_service, s("mallory-1"), "certificate of mallory");
        QVERIFY(mallory.device.signIn(*_service, s("mallory"), s("mallory1234")));
        Json forged{{"type", "call_terminate"},
                    {"payload",
                     {{"to", "anna"},
                      {"callId", callId.toStdString()},
                      {"reason", "ended"},
                      {"from", _service->address(s("ben")).toStdString()}}}};
        const auto hangups = [&] { return desk.sinks->of(s("call_sound_hangup")).count(s("play")); };
        const qsizetype hangupsBefore = hangups();
        QVERIFY(mallory.device.bridge.client()->sendRaw(forged));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("call_terminate"), s("mallory")).isEmpty(), kWait);
        // The service passes it on as mallory's; once a later frame of hers arrived, so had it.
        mallory.device.bridge.sendKnock(s("anna"));
        QTRY_VERIFY_WITH_TIMEOUT(phone.tones.isRinging(), kWait); // the knock rings where no call is
        QCOMPARE(desk.calls.callState(), CallState::connected);
        QCOMPARE(hangups(), hangupsBefore);

        // The caller hangs up: the other side ends, and its answering end concerns no call.
        startDetached(ben.calls.endCall());
        QTRY_COMPARE_WITH_TIMEOUT(desk.calls.callState(), CallState::ended, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(_service->framesOfType(s("call_terminate"), s("anna")).size(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(ben.calls.callState(), CallState::idle, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(desk.calls.callState(), CallState::idle, kWait);
    }
};
KORVELIN_TEST(CallsE2eTest)

#include "calls_e2e_test.moc"
