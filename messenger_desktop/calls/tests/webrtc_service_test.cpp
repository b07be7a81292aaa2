// The call service over the fake engine: placing, announcing, answering, declining and ending
// calls, which signalling counts for which call, the negotiation's order (candidates after the
// remote description, a parked offer answered during acceptance), the connection state, the
// safety words, the peer's certificate and the in-call switches.

#include "calls/call_signalling.h"
#include "calls/call_tones.h"
#include "calls/peer_certificate.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "fakes/fake_calls.h"
#include "korvelin_test.h"
#include "security/safety_words.h"
#include "util/async.h"

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
// QCOMPARE on Json values: Qt Test's qfloat16 overload must see the whole type.
#include <qfloat16.h>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::FakeEngine;
using korvelin::testing::FakeStream;
using korvelin::testing::RecordingSignalling;
using korvelin::testing::RecordingTones;
using TrackKind = korvelin::calls::TrackKind;
using Ice = korvelin::calls::IceConnectionState;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// An upper bound in milliseconds, not a delay: the waits that use it return as soon as their
// condition holds. It lies far above the fixture's own durations of 150, 40 and 20 ms, so a slow
// machine makes a test slower rather than failing it.
constexpr int kWait = 5000;

// The peer in nearly every case, whichever side starts: place() calls this address and invite()
// names it as the sender. An event from kOther is therefore one from outside the call, unless a
// case gives kOther a call of its own.
const QString kCaller = s("anna@korvelin.local");
const QString kOther = s("mallory@korvelin.local");

// An invitation as the peer's signalling delivers it. Cases that need a member missing or of
// another type erase it from this object or build their own.
Json invite(const QString &callId, const QString &from = kCaller, bool video = false)
{
    return Json{{"type", "call_invite"},
                {"callId", callId.toStdString()},
                {"from", from.toStdString()},
                {"isVideo", video},
                {"callType", "1to1"}};
}

// There are two "type" members: the outer one names the event, the inner one the kind of
// description. With a null `kind` the inner one is left out, which lets a case check that the
// service takes the kind from the event, an answer for call_answer and an offer for call_offer.
Json withSdp(const char *type, const QString &callId, const QString &from, const QString &sdp,
             const char *kind = nullptr)
{
    Json d{{"sdp", sdp.toStdString()}};
    if (kind)
        d["type"] = kind;
    return Json{{"type", type}, {"callId", callId.toStdString()}, {"from", from.toStdString()}, {"sdp", d}};
}

// The media section is the same in all of them, so `text` alone tells candidates apart when a case
// checks which were added and in what order.
Json candidate(const QString &callId, const QString &text, const QString &from = kCaller)
{
    return Json{
        {"type", "call_ice_candidate"},
        {"callId", callId.toStdString()},
        {"from", from.toStdString()},
        {"candidate", {{"candidate", text.toStdString()}, {"sdpMid", "audio0"}, {"sdpMLineIndex", 0}}}};
}

// An empty `from` leaves the member out instead of sending an empty string. call_taken is built
// this way, as it names no sender.
Json simple(const char *type, const QString &callId, const QString &from = kCaller)
{
    Json e{{"type", type}, {"callId", callId.toStdString()}};
    if (!from.isEmpty())
        e["from"] = from.toStdString();
    return e;
}

// The remote party's side of a description, made with another certificate.
const QByteArray kPeerCertificate = QByteArrayLiteral("fake certificate B");
// The description has to be made from kPeerCertificate, because the service later compares the
// certificate reported by the connection with the fingerprint in this text.
// reportCertificate(kPeerCertificate) then matches, and other bytes end the call.
QString peerSdp(const char *kind)
{
    return korvelin::testing::sdpFor(kind, kPeerCertificate);
}

// One call service on the fake engine, with short durations.
struct Fixture {
    // The order of the members matters: the loader is built on the engine, and the service on the
    // signalling, the loader and the tones. Members are destroyed in reverse, so the service goes
    // before what it was given.
    FakeEngine engine;
    WebRtcEngineLoader loader{engine};
    RecordingSignalling signalling;
    RecordingTones tones;
    WebRtcService service{signalling, loader, &tones};
    // Every state the service emitted, in order. `ended` lasts just 40 ms here, so polling
    // callState() for it could miss it; cases that wait for the end look for it in this list
    // instead.
    QList<CallState> states;
    // Each change of the waiting invitation; nullopt stands for its withdrawal, whether it was
    // accepted, declined, cancelled, taken elsewhere or left unanswered.
    QList<std::optional<IncomingCall>> announcements;

    Fixture()
    {
        // The three durations leave room for each other: pauses of 20 or 30 ms in the cases let
        // queued steps run while a placed call still rings, and a pause of 250 ms is surely past
        // the ring time.
        service.setRingTimeout(150ms);
        service.setReturnToIdleDelay(40ms);
        service.setDurationTick(20ms);
        // The service is sender and context at once, so the connection ends with it, and the
        // captured `this` is not used after the fixture's service is gone.
        QObject::connect(&service, &WebRtcService::onCallStateChanged, &service,
                         [this](CallState st) { states << st; });
        QObject::connect(&service, &WebRtcService::onIncomingCall, &service,
                         [this](const std::optional<IncomingCall> &c) { announcements << c; });
    }

    // Events are handled within this call, which is why many cases check the state or the
    // announcements on the next line without waiting. What needs the engine, such as an answer to
    // an offer, follows later from the event loop.
    void event(const Json &e) { service.handleCallEvent(e); }

    // An outgoing call placed and its offer sent; the connection exists.
    QString place(bool video = false)
    {
        // The coroutine runs up to its first wait inside this call. The invitation is the last
        // thing sent when a call is placed, so waiting for it means that the capture, the
        // connection and the offer are done.
        startDetached(service.callPeer(kCaller, video));
        if (!QTest::qWaitFor([&] { return !signalling.ofType("call_invite").isEmpty(); }, kWait))
            return {};
        // The id exists once the invitation has gone out. If that does not happen in time the
        // function returns an empty string before this line, and callers that check isEmpty() fail
        // there instead of on a missing connection.
        return *service.callId();
    }

    // An invitation announced and accepted; with `offerFirst` the caller's offer came before it.
    QString acceptIncoming(bool offerFirst = true, const QString &id = s("777"))
    {
        // With no call and no invitation yet, the service keeps this offer, and acceptCall() finds
        // it once the invitation with the same id and sender has been announced.
        if (offerFirst)
            event(withSdp("call_offer", id, kCaller, peerSdp("offer"), "offer"));
        event(invite(id));
        // Returns before the media and the connection exist. A caller that needs them waits for
        // the connection or for the call_answer that is sent at the end.
        startDetached(service.acceptCall(id));
        return id;
    }

    // Needs a call whose capture has come back: without a local stream, or with no audio track in
    // it, there is nothing to dereference.
    [[nodiscard]] calls::MediaTrack &audioTrack() const
    {
        return *service.localStream()->tracks(TrackKind::Audio).front();
    }
};

} // namespace

// Each private slot is a test of its own. A slot whose name ends in _data fills the table for the
// slot of the same name without the ending, which then runs once per row and builds a new Fixture
// each time, so rows share no state.
class WebRtcServiceTest : public QObject {
    Q_OBJECT
private slots:
    void stateOrderIsTheProtocols()
    {
        // The numbers are pinned one by one, so an enumerator that is inserted or moved shows up
        // here even where the rest of the code uses names alone.
        QCOMPARE(int(CallState::idle), 0);
        QCOMPARE(int(CallState::connecting), 1);
        QCOMPARE(int(CallState::ringing), 2);
        QCOMPARE(int(CallState::connected), 3);
        QCOMPARE(int(CallState::ended), 4);
    }

    void placingACallSendsOfferThenInvite()
    {
        Fixture f;
        // Set before the call is placed, since the connection's configuration is checked against
        // it below: the bare host "stun.example" turns into the URL "stun:stun.example:19302", and
        // the address is passed on as it is.
        f.service.setSettings({.stunHosts = {s("stun.example")}, .iceAddresses = {s("127.0.0.1")}});
        // The call id is the time of placing in milliseconds. This reading and the one after the
        // invitation enclose it, so the check needs no fixed clock.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        startDetached(f.service.callPeer(kCaller, true, s("  Termin  ")));
        // At once, before the first wait: the page opened right after finds the call connecting.
        QCOMPARE(f.service.callState(), CallState::connecting);
        // Checked before the event loop runs, so the tone has to start before the engine is asked
        // for anything; the user hears it while the camera is still opening.
        QCOMPARE(f.tones.played, QStringList{s("outgoing")});
        // The comparison covers the whole list: the offer precedes the invitation, and no
        // candidate or other message is mixed in. It also makes the two indexed reads below valid.
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.types(), (QStringList{s("call_offer"), s("call_invite")}),
                                  kWait);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        const Json offer = f.signalling.sent[0], inv = f.signalling.sent[1];
        QCOMPARE(offer["callId"], inv["callId"]);
        // toLongLong() gives 0 for text that is no number, and 0 fails the lower bound, so this
        // also checks that the id is numeric.
        const qint64 id = QString::fromStdString(offer["callId"].get<std::string>()).toLongLong();
        QVERIFY(id >= before && id <= after);
        QCOMPARE(offer["to"], Json(kCaller.toStdString()));
        QCOMPARE(offer["sdp"]["type"], Json("offer"));
        QVERIFY(offer["sdp"]["sdp"].get<std::string>().find("a=fingerprint:sha-256") != std::string::npos);
        QCOMPARE(inv["isVideo"], Json(true));
        QCOMPARE(inv["reason"], Json("  Termin  ")); // the protocol client trims it

        // Sound and picture come from one capture that asks for both, not from two.
        QCOMPARE(f.engine.captures.size(), size_t(1));
        const calls::MediaConstraints &c = f.engine.captures[0];
        QVERIFY(c.audio && c.video);
        QCOMPARE(c.facingMode, s("user"));
        QCOMPARE(c.width, 1280);
        QCOMPARE(c.height, 720);
        calls::PeerConnection *pc = f.engine.connection();
        QVERIFY(pc);
        QCOMPARE(f.engine.connection()->config.iceServerUrls, QStringList{s("stun:stun.example:19302")});
        QCOMPARE(f.engine.connection()->config.localAddresses, QStringList{s("127.0.0.1")});
        // Audio tracks first, then video, each with the stream.
        QCOMPARE(f.engine.connection()->added.size(), size_t(2));
        QCOMPARE(f.engine.connection()->added[0].first->kind(), TrackKind::Audio);
        QCOMPARE(f.engine.connection()->added[1].first->kind(), TrackKind::Video);

        // A second call while one is under way changes nothing and sends nothing.
        const int sent = int(f.signalling.sent.size());
        // The pause lets a call that was wrongly started reach its first message. It stays well
        // under the 150 ms ring time, after which the first call would send call_terminate and
        // change the count for another reason.
        startDetached(f.service.callPeer(kOther, false));
        QTest::qWait(20);
        QCOMPARE(f.signalling.sent.size(), sent);
        QCOMPARE(*f.service.peerJid(), kCaller);
    }

    void answerCompletesTheCallerAndCandidatesWaitForIt()
    {
        Fixture f;
        const QString id = f.place(true);
        QVERIFY(!id.isEmpty());
        // Valid for this case because place() has waited for the invitation, and the connection is
        // made before that is sent.
        auto *pc = f.engine.connection();
        // The callee's candidates come before its answer: they wait and follow it in order.
        f.event(candidate(id, s("c1")));
        f.event(candidate(id, s("c2")));
        // Checked right after the events: the fake connection has no remote description yet, and
        // candidates are added to it after that description.
        QVERIFY(pc->candidates.empty());
        f.event(withSdp("call_answer", id, kCaller, peerSdp("answer"))); // no "type": an answer
        // Waiting for both candidates also covers the description, because they are added after
        // it; `remote` can be read from here on.
        QTRY_COMPARE_WITH_TIMEOUT(pc->candidates.size(), size_t(2), kWait);
        QCOMPARE(pc->remote->type, s("answer"));
        QCOMPARE(pc->candidates[0].candidate, s("c1"));
        QCOMPARE(pc->candidates[1].candidate, s("c2"));
        // The log shows the order across the two kinds of call, which the separate lists cannot:
        // the description must come before c1, and c1 before c2. The filter removes the other
        // entries, such as those of the offer.
        QCOMPARE(pc->log.filter(QRegularExpression(s("^(setRemote|addCandidate)"))),
                 (QStringList{s("setRemote:answer"), s("addCandidate:c1"), s("addCandidate:c2")}));
        // One after the description is added at once.
        f.event(candidate(id, s("c3")));
        QTRY_COMPARE_WITH_TIMEOUT(pc->candidates.size(), size_t(3), kWait);

        // The words of both descriptions' fingerprints, the same whichever side computes them.
        const QStringList words =
            ui::SafetyWords::fromFingerprints(ui::SafetyWords::fingerprintAusSdp(pc->local->sdp),
                                              ui::SafetyWords::fingerprintAusSdp(peerSdp("answer")));
        QCOMPARE(words.size(), 4);
        // The words appear after the certificate has been reported, not with the answer, so a
        // check without these two reports would find an empty list.
        pc->reportIce(Ice::Connected);
        pc->reportCertificate(kPeerCertificate);
        QCOMPARE(f.service.safetyWords(), words);

        // Local candidates go to the peer with the call's id.
        pc->reportCandidate(s("candidate:1 1 UDP 1 127.0.0.1 5000 typ host"), 0);
        const Json sent = f.signalling.ofType("call_ice_candidate").last();
        QCOMPARE(sent["callId"], Json(id.toStdString()));
        QCOMPARE(sent["candidate"]["sdpMid"], Json("audio0"));
        QCOMPARE(sent["candidate"]["sdpMLineIndex"], Json(0));
    }

    void connectedCallOutlivesTheRingTimeAndInterruptions()
    {
        Fixture f;
        const QString id = f.place();
        auto *pc = f.engine.connection();
        // Connected to the signal before the call is up, so that the first tick cannot be missed.
        QSignalSpy ticks(&f.service, &WebRtcService::onCallDuration);
        pc->reportIce(Ice::Checking);
        // Checking is no change for the user: the call was connecting before and stays so until
        // ICE reports a connection.
        QCOMPARE(f.service.callState(), CallState::connecting);
        pc->reportIce(Ice::Connected);
        QCOMPARE(f.service.callState(), CallState::connected);
        QVERIFY(ticks.wait(kWait));
        // Interrupted: connecting, and the ring time passing then ends nothing.
        pc->reportIce(Ice::Disconnected);
        QCOMPARE(f.service.callState(), CallState::connecting);
        // The ring time must have been given up when the call first connected. If it were still
        // running, or started again by the return to connecting, it would end the call within this
        // pause.
        QTest::qWait(250); // beyond the 150 ms ring time
        QCOMPARE(f.service.callState(), CallState::connecting);
        QVERIFY(f.signalling.ofType("call_terminate").isEmpty());
        // The count goes on through the interruption: the next tick, later than the wait, counts
        // from the call's start (a loaded machine may have delayed the ticks inside the wait).
        QVERIFY(ticks.wait(kWait));
        // The duration is carried by the signal as milliseconds. It must be at least the 250 ms
        // just waited, since a count that restarted or stood still at the interruption would be
        // smaller.
        const qint64 before = ticks.last().at(0).value<std::chrono::milliseconds>().count();
        QVERIFY(before >= 250);
        // Back: connected again, and the count goes on from the call's start.
        pc->reportIce(Ice::Completed);
        QCOMPARE(f.service.callState(), CallState::connected);
        QVERIFY(ticks.wait(kWait));
        // Strictly greater: a count that began again at the reconnection would start near zero and
        // fall below the earlier value.
        QVERIFY(ticks.last().at(0).value<std::chrono::milliseconds>().count() > before);
        // A failed connection ends the call.
        pc->reportIce(Ice::Failed);
        // Failed differs from Disconnected: the latter may recover and leaves the call connecting,
        // while this one ends it at once and tells the peer.
        QCOMPARE(f.service.callState(), CallState::ended);
        QCOMPARE(f.signalling.ofType("call_terminate").size(), 1);
        QCOMPARE(f.signalling.ofType("call_terminate")[0]["callId"], Json(id.toStdString()));
        // The service may have let go of the connection by now, so the pointer is compared by
        // address first, and `closed` is read just when the engine still holds that same
        // connection.
        QVERIFY(pc != f.engine.connection() || f.engine.connection() == nullptr || pc->closed);
    }

    void unansweredOutgoingCallEnds()
    {
        Fixture f;
        const QString id = f.place();
        // The end comes from the 150 ms ring time, as nothing answers here. The recorded states
        // are searched because the service leaves `ended` again after 40 ms.
        QTRY_VERIFY_WITH_TIMEOUT(f.states.contains(CallState::ended), kWait);
        const QList<Json> end = f.signalling.ofType("call_terminate");
        QCOMPARE(end.size(), 1);
        // Giving up an unanswered call sends the same reason as hanging up; "declined" is kept for
        // an invitation that was turned down.
        QCOMPARE(end[0]["reason"], Json("ended"));
        QCOMPARE(end[0]["callId"], Json(id.toStdString()));
        QVERIFY(f.service.safetyWords().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.service.callState(), CallState::idle, kWait);
        // Read after the return to idle, so it also shows that this return plays no further tone.
        QCOMPARE(f.tones.played.last(), s("hangup"));
    }

    void invitationIsAnnouncedAndGivenUpUnanswered()
    {
        Fixture f;
        // An offer of an earlier call, and this call's offer and candidate, before its invitation.
        f.event(withSdp("call_offer", s("111"), kCaller, peerSdp("offer"), "offer"));
        f.event(withSdp("call_offer", s("222"), kCaller, peerSdp("offer"), "offer"));
        f.event(candidate(s("222"), s("early")));
        // Without isVideo, callType and reason: the announcement falls back to a voice call and an
        // empty reason, as `expected` says.
        f.event(Json{{"type", "call_invite"}, {"callId", "222"}, {"from", kCaller.toStdString()}});
        const IncomingCall expected{s("222"), kCaller, false, QString()};
        QCOMPARE(f.announcements.size(), 1);
        QCOMPARE(f.announcements[0], expected);
        // The current value, for an overlay made while it rings.
        QCOMPARE(f.service.pendingInvitation(), expected);
        // A ringing invitation does not change the call state. Screens learn of it from the
        // announcement or pendingInvitation(), and callState() moves once the user accepts.
        QCOMPARE(f.service.callState(), CallState::idle);

        // The second announcement is the withdrawal after the 150 ms ring time. The caller is told
        // nothing, as the empty list of sent messages below shows.
        QTRY_COMPARE_WITH_TIMEOUT(f.announcements.size(), 2, kWait);
        QCOMPARE(f.announcements[1], std::nullopt);
        QCOMPARE(f.service.pendingInvitation(), std::nullopt);
        QCOMPARE(f.service.callState(), CallState::idle);
        QVERIFY(f.signalling.sent.isEmpty());
        // "stop" is the one tone the service asks for in this whole sequence, so the arrival of an
        // invitation does not itself start a tone here.
        QCOMPARE(f.tones.played, QStringList{s("stop")});
        // What was parked for it went too: a later invitation with that id answers without it.
        f.event(invite(s("222")));
        startDetached(f.service.acceptCall(s("222")));
        QTRY_VERIFY_WITH_TIMEOUT(f.engine.connection(), kWait);
        // Gives an offer or candidate that was wrongly kept the time to be applied; without the
        // pause the two checks below could pass too early.
        QTest::qWait(30);
        QVERIFY(!f.engine.connection()->remote);
        QVERIFY(f.engine.connection()->candidates.empty());
    }

    void parkedItemsCountOnlyForTheirInvitation()
    {
        Fixture f;
        // A stale offer of another call, an offer of this call from someone else, and this one's.
        f.event(withSdp("call_offer", s("900"), kCaller, peerSdp("offer"), "offer"));
        // An item is matched by call id and by sender. This one has the right sender but another
        // id; the forged one has the right id but another sender. The one that fits in both is the
        // last candidate, "good".
        f.event(candidate(s("900"), s("stale")));
        f.event(candidate(s("901"), s("forged"), kOther));
        f.event(candidate(s("901"), s("good")));
        f.event(withSdp("call_offer", s("901"), kOther, s("forged offer"), "offer"));
        f.event(invite(s("901")));
        startDetached(f.service.acceptCall(s("901")));
        QTRY_VERIFY_WITH_TIMEOUT(f.engine.connection(), kWait);
        // The forged offer replaced the caller's, and then did not count: nothing to answer yet.
        QTest::qWait(30);
        // No offer for 901 has come from kCaller so far, just one from kOther. Acceptance has made
        // its connection and waits, and the offer sent next completes it.
        QVERIFY(!f.engine.connection()->remote);
        f.event(withSdp("call_offer", s("901"), kCaller, peerSdp("offer"), "offer"));
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        // The candidates kept for the caller are added after the late offer, and the stale and
        // forged ones have not slipped in with them.
        QCOMPARE(f.engine.connection()->candidates.size(), size_t(1));
        QCOMPARE(f.engine.connection()->candidates[0].candidate, s("good"));
    }

    void ignoredInvitations_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("without call id") << s("no id");
        QTest::newRow("without caller") << s("no from");
        QTest::newRow("while placing a call") << s("placing");
        QTest::newRow("while connected") << s("connected");
    }
    void ignoredInvitations()
    {
        QFETCH(QString, kind);
        Fixture f;
        if (kind == s("placing")) {
            QVERIFY(!f.place().isEmpty());
        } else if (kind == s("connected")) {
            f.acceptIncoming();
            // Waits for the answer so that the call is fully under way before the second
            // invitation comes.
            QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        }
        // In the connected row the list already holds the first invitation and its withdrawal, so
        // the check is against its present length, not against zero.
        const auto announced = f.announcements.size();
        const auto callId = f.service.callId();
        // Comes from kOther with an id of its own, so in the two rows with a call under way it
        // differs from that call in both respects.
        Json inv = invite(s("5"), kOther);
        if (kind == s("no id"))
            inv.erase("callId");
        if (kind == s("no from"))
            inv.erase("from");
        f.event(inv);
        QCOMPARE(f.announcements.size(), announced);
        QCOMPARE(f.service.callId(), callId);
        // Nor do its tones sound; nor does a knock ring over a call under way.
        QVERIFY(!f.service.concernsCallTones("call_invite", inv));
        const bool underWay = kind == s("placing") || kind == s("connected");
        // A knock belongs to no call, so the deciding point is whether one is under way: it may
        // ring in the two rows with a faulty invitation, and stays silent while placing or
        // connected.
        QCOMPARE(f.service.concernsCallTones("knock", Json{{"from", "x"}}), !underWay);
    }

    void acceptingAnswersTheParkedOfferAtOnce()
    {
        Fixture f;
        // A second offer before acceptance replaces the first.
        f.event(withSdp("call_offer", s("7"), kCaller, s("first offer"), "offer"));
        // The later offer is kept in place of the earlier one. The first has a text that is
        // plainly different, so the remote description checked below tells which of the two was
        // applied.
        f.event(withSdp("call_offer", s("7"), kCaller, peerSdp("offer"))); // no "type": an offer
        f.event(invite(s("7"), kCaller, true));
        startDetached(f.service.acceptCall(s("7")));
        // Connected from the acceptance on, before any media exist.
        QCOMPARE(f.service.callState(), CallState::connected);
        QCOMPARE(f.tones.played, QStringList{s("connected")});
        QCOMPARE(f.announcements.last(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        auto *pc = f.engine.connection();
        QCOMPARE(pc->remote->sdp, peerSdp("offer"));
        // The event had no inner "type", so this value was supplied by the service from the kind
        // of event.
        QCOMPARE(pc->remote->type, s("offer"));
        const Json answer = f.signalling.ofType("call_answer")[0];
        QCOMPARE(answer["to"], Json(kCaller.toStdString()));
        QCOMPARE(answer["callId"], Json("7"));
        QCOMPARE(answer["sdp"]["type"], Json("answer"));
        QVERIFY(f.service.safetyWords().isEmpty()); // until the peer's certificate is checked
        pc->reportCertificate(kPeerCertificate);
        QCOMPARE(f.service.safetyWords().size(), 4);
        QCOMPARE(*f.service.peerJid(), kCaller);
        // The spy starts after the call is up and still sees a tick, since the duration is
        // reported repeatedly, every 20 ms here.
        QSignalSpy ticks(&f.service, &WebRtcService::onCallDuration);
        QVERIFY(ticks.wait(kWait));
    }

    void offerDuringAcceptanceWaitsForTheMedia()
    {
        Fixture f;
        // The fake engine holds back the answer to a capture until releaseCaptures(), which stops
        // the acceptance between its state change and its connection.
        f.engine.holdCaptures = true;
        f.event(invite(s("8")));
        startDetached(f.service.acceptCall(s("8")));
        // The offer comes while the capture is held back: parked, then answered.
        f.event(withSdp("call_offer", s("8"), kCaller, peerSdp("offer"), "offer"));
        QTest::qWait(20);
        // An answer needs the connection, and that needs the captured media. The offer must wait
        // here without being lost or dropped, as an answer in the same position would be.
        QVERIFY(f.signalling.ofType("call_answer").isEmpty());
        f.engine.releaseCaptures();
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        // Without a parked offer the answer follows the offer's arrival.
        Fixture g;
        g.event(invite(s("9")));
        startDetached(g.service.acceptCall(s("9")));
        // The connection exists, so the acceptance has passed its capture and finds no offer to
        // answer. From here the arrival of the offer has to start the answer, a different path
        // from the one taken by `f`.
        QTRY_VERIFY_WITH_TIMEOUT(g.engine.connection(), kWait);
        QTest::qWait(20);
        QVERIFY(g.signalling.ofType("call_answer").isEmpty());
        g.event(withSdp("call_offer", s("9"), kCaller, peerSdp("offer"), "offer"));
        QTRY_COMPARE_WITH_TIMEOUT(g.signalling.ofType("call_answer").size(), 1, kWait);
    }

    void acceptingNeedsTheWaitingInvitation()
    {
        Fixture f;
        startDetached(f.service.acceptCall(s("1")));
        QCOMPARE(f.service.callState(), CallState::idle);
        f.event(invite(s("2")));
        // A wrong id leaves the invitation waiting, so the user can still accept it. declineCall()
        // treats a wrong id differently and hides the invitation.
        startDetached(f.service.acceptCall(s("3")));
        QCOMPARE(f.service.callState(), CallState::idle);
        QTest::qWait(20);
        // No capture was asked for in either attempt: the id is checked before the microphone or
        // camera is touched.
        QVERIFY(f.engine.captures.empty());
        QCOMPARE(f.service.pendingInvitation()->callId, s("2"));
    }

    void decliningTellsTheCaller()
    {
        Fixture f;
        f.event(withSdp("call_offer", s("4"), kCaller, peerSdp("offer"), "offer"));
        f.event(invite(s("4")));
        startDetached(f.service.declineCall(s("4")));
        // Compared without a wait, so the message goes out before declineCall() first suspends. It
        // is also the sole message: the offer that was kept for this call gets no answer.
        QCOMPARE(f.signalling.types(), QStringList{s("call_terminate")});
        QCOMPARE(f.signalling.sent[0]["to"], Json(kCaller.toStdString()));
        QCOMPARE(f.signalling.sent[0]["reason"], Json("declined"));
        QCOMPARE(f.tones.played, QStringList{s("hangup")});
        QCOMPARE(f.service.callState(), CallState::idle);
        QCOMPARE(f.service.pendingInvitation(), std::nullopt);
        QVERIFY(!f.service.callId());

        // Another id only hides the invitation.
        Fixture g;
        g.event(invite(s("5")));
        // The id does not belong to the waiting invitation, so no message goes to its caller, who
        // would otherwise be told of a refusal under the wrong id.
        startDetached(g.service.declineCall(s("6")));
        QVERIFY(g.signalling.sent.isEmpty());
        QCOMPARE(g.announcements.last(), std::nullopt);

        // During a call under way a decline does nothing: the call and its ring time stay.
        Fixture h;
        const QString id = h.place();
        // The call's own id is used, the case most likely to be mistaken for an invitation.
        // Waiting for the end afterwards shows that the decline did not stop the ring timer
        // either.
        startDetached(h.service.declineCall(id));
        QCOMPARE(h.service.callState(), CallState::connecting);
        QTRY_VERIFY_WITH_TIMEOUT(h.states.contains(CallState::ended), kWait); // by the ring time
    }

    void takenOnAnotherDevice_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("endsAnnouncement");
        // A notice that names this invitation, or no call at all, ends the announcement; one that
        // names another call leaves it ringing. `named` decides whether the member is present,
        // which is not the same as an empty id.
        QTest::newRow("this call") << true << s("12") << true;
        QTest::newRow("no call id") << false << QString() << true;
        QTest::newRow("another call") << true << s("13") << false;
    }
    void takenOnAnotherDevice()
    {
        QFETCH(bool, named);
        QFETCH(QString, id);
        QFETCH(bool, endsAnnouncement);
        Fixture f;
        f.event(invite(s("12")));
        const Json taken =
            named ? Json{{"type", "call_taken"}, {"callId", id.toStdString()}} : Json{{"type", "call_taken"}};
        // Asked before the event is handled, because handling it removes the invitation that the
        // question is about. Afterwards the notice would concern no call.
        QCOMPARE(f.service.concernsCallTones("call_taken", taken), endsAnnouncement);
        f.event(taken);
        QCOMPARE(f.service.pendingInvitation().has_value(), !endsAnnouncement);
        QCOMPARE(f.announcements.last().has_value(), !endsAnnouncement);
        QCOMPARE(f.tones.played.contains(s("stop")), endsAnnouncement);
        // The other device deals with the caller, so this one stays silent; a call_terminate from
        // here could end the call just taken there.
        QVERIFY(f.signalling.sent.isEmpty());
        QCOMPARE(f.service.callState(), CallState::idle);
    }

    void takenElsewhereLeavesTheCallUnderWay()
    {
        Fixture f;
        const QString id = f.acceptIncoming();
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        // The notice bears the id of the call that this very device accepted. It ends a waiting
        // invitation, and there is none any more, so the call goes on.
        f.event(simple("call_taken", id, QString()));
        QCOMPARE(f.service.callState(), CallState::connected);
        QCOMPARE(f.service.callId(), id);
    }

    void signallingOfAnotherCallIsIgnored_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("from");
        QTest::newRow("answer, other id") << s("call_answer") << s("other") << kCaller;
        // "call" stands for the real id, which is a time stamp and not known until the call has
        // been placed; the test puts it in. "other" is used literally.
        QTest::newRow("answer, other sender") << s("call_answer") << s("call") << kOther;
        QTest::newRow("candidate, other id") << s("call_ice_candidate") << s("other") << kCaller;
        QTest::newRow("candidate, other sender") << s("call_ice_candidate") << s("call") << kOther;
        QTest::newRow("terminate, other id") << s("call_terminate") << s("other") << kCaller;
        QTest::newRow("terminate, other sender") << s("call_terminate") << s("call") << kOther;
        QTest::newRow("terminate, no id") << s("call_terminate") << QString() << kCaller;
    }
    void signallingOfAnotherCallIsIgnored()
    {
        QFETCH(QString, type);
        QFETCH(QString, id);
        QFETCH(QString, from);
        Fixture f;
        const QString callId = f.place();
        const QString useId = id == s("call") ? callId : id;
        Json e = type == s("call_answer") ? withSdp("call_answer", useId, from, peerSdp("answer"), "answer")
                 : type == s("call_ice_candidate") ? candidate(useId, s("x"), from)
                                                   : simple("call_terminate", useId, from);
        // The row without an id needs the member to be missing, whereas simple() would have
        // written an empty string.
        if (useId.isEmpty())
            e.erase("callId");
        // The tone check filters by call for call_terminate; an answer or a candidate is let
        // through here even when it belongs to another call. handleCallEvent() applies its own
        // check to those, as the lines below show.
        QCOMPARE(f.service.concernsCallTones(type.toStdString(), e), type != s("call_terminate"));
        f.event(e);
        QTest::qWait(30);
        QCOMPARE(f.service.callState(), CallState::connecting);
        QVERIFY(!f.engine.connection()->remote);
        // An end from a stranger or for another call must neither end this one nor be answered
        // with an end of our own.
        QCOMPARE(f.signalling.ofType("call_terminate").size(), 0);
        // The peer's own answer still completes the call, its candidate follows it.
        f.event(withSdp("call_answer", callId, kCaller, peerSdp("answer"), "answer"));
        QTRY_VERIFY_WITH_TIMEOUT(f.engine.connection()->remote.has_value(), kWait);
        // The peer itself has sent no candidate in this case. An empty list after its answer shows
        // that the foreign candidate was discarded, not kept until the description came.
        QVERIFY(f.engine.connection()->candidates.empty());
    }

    void terminateOfTheCallEndsItAndIsAnswered()
    {
        Fixture f;
        const QString id = f.acceptIncoming();
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        const Json end = simple("call_terminate", id);
        // Asked while the call is still under way; the same question after the end gives the
        // opposite result, so the tone for the end sounds once.
        QVERIFY(f.service.concernsCallTones("call_terminate", end));
        f.event(end);
        QCOMPARE(f.service.callState(), CallState::ended);
        const QList<Json> sent = f.signalling.ofType("call_terminate");
        // The end is answered with one call_terminate. The same event arriving again finds no call
        // and is not answered, which keeps two clients from sending ends back and forth.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0]["reason"], Json("ended"));
        // The echo of the other side's end concerns no call any more.
        QVERIFY(!f.service.concernsCallTones("call_terminate", end));
        f.event(end);
        QCOMPARE(f.signalling.ofType("call_terminate").size(), 1);
        QVERIFY(f.service.safetyWords().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.service.callState(), CallState::idle, kWait);
        // The last two changes are compared, since the list also holds the states from the
        // acceptance on. A further `ended` from the echo would show up here.
        QCOMPARE(f.states.mid(f.states.size() - 2), (QList<CallState>{CallState::ended, CallState::idle}));
    }

    void callerCancelsBeforeTheAnswer()
    {
        Fixture f;
        f.event(invite(s("30")));
        f.event(simple("call_terminate", s("30")));
        QCOMPARE(f.announcements.last(), std::nullopt);
        // The state goes to ended although it was idle while the invitation rang, so a cancelled
        // invitation takes the same way back to idle as a call.
        QCOMPARE(f.service.callState(), CallState::ended);
        // Nothing goes back: no call was under way with a peer.
        QVERIFY(f.signalling.sent.isEmpty());
    }

    void answerWithoutConnectionIsDropped()
    {
        Fixture f;
        f.engine.holdCaptures = true;
        startDetached(f.service.callPeer(kCaller, false));
        // The id is set before the capture is asked for, so an answer can name this call while it
        // has no connection yet.
        const QString id = *f.service.callId();
        f.event(withSdp("call_answer", id, kCaller, peerSdp("answer"), "answer"));
        f.engine.releaseCaptures();
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_invite").size(), 1, kWait);
        QTest::qWait(20);
        // Unlike an early offer or candidate, an answer is not kept: at that time no offer had
        // been sent that it could belong to. The call itself goes on and sends its invitation.
        QVERIFY(!f.engine.connection()->remote);
    }

    void captureFailures_data()
    {
        // `failVideo` makes the capture with a camera fail; `failAll` is the number of captures
        // that fail whatever they ask for. With 1 the second attempt succeeds, with 2 both are
        // used up and the call ends.
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("failVideo");
        QTest::addColumn<int>("failAll");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("camera fails: voice alone") << true << true << 0 << true;
        QTest::newRow("both captures fail") << true << false << 2 << false;
        QTest::newRow("voice capture fails once: tried again") << false << false << 1 << true;
        QTest::newRow("voice capture fails twice") << false << false << 2 << false;
    }
    void captureFailures()
    {
        QFETCH(bool, video);
        QFETCH(bool, failVideo);
        QFETCH(int, failAll);
        QFETCH(bool, goesOn);
        Fixture f;
        f.engine.failVideo = failVideo;
        f.engine.failCaptures = failAll;
        startDetached(f.service.callPeer(kCaller, video));
        if (goesOn) {
            QTRY_COMPARE_WITH_TIMEOUT(f.signalling.types(), (QStringList{s("call_offer"), s("call_invite")}),
                                      kWait);
            // A failed capture is followed by one attempt with sound alone, also when the first
            // had asked for sound alone. The row with a camera that fails therefore ends up with
            // one audio track and no video track.
            QCOMPARE(f.engine.captures.size(), size_t(2));
            QVERIFY(f.engine.captures[1].audio && !f.engine.captures[1].video);
            // Still a video call to the screens when it was one.
            QCOMPARE(f.signalling.sent[1]["isVideo"], Json(video));
            QVERIFY(f.service.localStream()->tracks(TrackKind::Video).empty());
            QCOMPARE(f.service.localStream()->tracks(TrackKind::Audio).size(), size_t(1));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(f.states.contains(CallState::ended), kWait);
            // The end is the sole message: no offer or invitation may go out before there is a
            // stream to send.
            QCOMPARE(f.signalling.types(), QStringList{s("call_terminate")});
            // One more try, never a third.
            QCOMPARE(f.engine.captures.size(), size_t(2));
        }
    }

    void engineFailuresEndTheCall_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("no connection") << s("connection");
        QTest::newRow("offer") << s("createOffer");
        QTest::newRow("local description") << s("setLocal");
        QTest::newRow("module unavailable") << s("module");
    }
    void engineFailuresEndTheCall()
    {
        QFETCH(QString, failure);
        Fixture f;
        // This loader and its service serve the "module" row alone. The other rows use the
        // fixture, whose engine is at hand, so their failures come from the connection.
        WebRtcEngineLoader missing(s("/nonexistent/korvelin-calls.so"));
        RecordingSignalling signalling;
        // The tones are optional: a null pointer leaves this service silent, and the call still
        // runs through its states.
        WebRtcService withoutModule(signalling, missing, nullptr);
        if (failure == s("module")) {
            // Has to be registered before the call, as the message may come at once. It also makes
            // the warning a requirement: Qt Test fails a case whose expected message does not
            // appear.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Calls are unavailable")));
            startDetached(withoutModule.callPeer(kCaller, false));
            QTRY_COMPARE_WITH_TIMEOUT(withoutModule.callState(), CallState::ended, kWait);
            QCOMPARE(signalling.types(), QStringList{s("call_terminate")});
            return;
        }
        f.engine.failConnections = failure == s("connection");
        f.engine.connectionFailures << failure;
        startDetached(f.service.callPeer(kCaller, false));
        QTRY_VERIFY_WITH_TIMEOUT(f.states.contains(CallState::ended), kWait);
        // In the "setLocal" row too no offer is among the messages, so the local description has
        // to be accepted by the engine before the offer is sent.
        QCOMPARE(f.signalling.types(), QStringList{s("call_terminate")});
    }

    // The engine gets ready while an invitation rings, not only once it is accepted, and its load
    // has started by the time the invitation is shown; signalling without an invitation starts
    // nothing.
    void anAnnouncedInvitationGetsTheEngineReady()
    {
        WebRtcEngineLoader missing(s("/nonexistent/korvelin-calls.so"));
        RecordingSignalling signalling;
        WebRtcService service(signalling, missing, nullptr);
        // Holds the loader's state at the moment of the first announcement. Reading the state
        // after handleCallEvent() would not show whether the load began before or after the
        // invitation was shown.
        std::optional<WebRtcEngineLoader::State> whenShown;
        connect(&service, &WebRtcService::onIncomingCall, this, [&](const std::optional<IncomingCall> &call) {
            if (call && !whenShown)
                whenShown = missing.state();
        });
        // An offer may come before its invitation or without one. The loader stays NotLoaded, so
        // peers cannot make the program load the module by sending stray signalling.
        service.handleCallEvent(simple("call_offer", s("49")));
        QCOMPARE(missing.state(), WebRtcEngineLoader::State::NotLoaded);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Calls are unavailable")));
        service.handleCallEvent(invite(s("50")));
        QVERIFY(service.pendingInvitation());
        QCOMPARE(missing.state(), WebRtcEngineLoader::State::Unavailable);
        // The missing module fails at once, so the load is over before the invitation shows.
        QVERIFY(whenShown);
        QCOMPARE(*whenShown, WebRtcEngineLoader::State::Unavailable);
        // Accepted, the call fails as it would have without the warm-up, and says so once.
        startDetached(service.acceptCall(s("50")));
        QTRY_COMPARE_WITH_TIMEOUT(service.callState(), CallState::ended, kWait);
    }

    void returnToIdleTouchesOnlyTheEndedCall()
    {
        Fixture f;
        // Longer than the fixture's 40 ms, so that the second invitation below is surely accepted
        // while the return to idle of the first is still pending.
        f.service.setReturnToIdleDelay(100ms);
        // Ending without a call is allowed and takes the usual course: ended, the hang-up tone,
        // then idle.
        startDetached(f.service.endCall());
        QCOMPARE(f.service.callState(), CallState::ended);
        QCOMPARE(f.tones.played, QStringList{s("hangup")}); // also without a call
        QTRY_COMPARE_WITH_TIMEOUT(f.service.callState(), CallState::idle, kWait);
        // A call accepted within the return time stays connected.
        f.event(invite(s("40")));
        // Starts the 100 ms on the way to idle. Call 41 is accepted within them, and the pause of
        // 200 ms goes past the moment at which a timer left running would have set idle over a
        // connected call.
        f.event(simple("call_terminate", s("40")));
        QCOMPARE(f.service.callState(), CallState::ended);
        f.event(invite(s("41")));
        startDetached(f.service.acceptCall(s("41")));
        QTRY_COMPARE_WITH_TIMEOUT(f.service.callState(), CallState::connected, kWait);
        QTest::qWait(200); // past the return to idle
        QCOMPARE(f.service.callState(), CallState::connected);
    }

    void microphoneIsHeardOnlyWhenNeitherMutedNorOnHold_data()
    {
        // Mute and hold are two separate conditions, and the track is enabled when neither stands.
        // In "hold, mute, unmute" the hold remains, so the result is false; a single shared switch
        // would have turned the microphone on again.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("heard");
        QTest::newRow("mute") << QStringList{s("mute")} << false;
        QTest::newRow("hold") << QStringList{s("hold")} << false;
        QTest::newRow("mute, hold, release hold") << QStringList{s("mute"), s("hold"), s("release")} << false;
        QTest::newRow("hold, mute, unmute") << QStringList{s("hold"), s("mute"), s("unmute")} << false;
        QTest::newRow("mute, unmute") << QStringList{s("mute"), s("unmute")} << true;
        QTest::newRow("hold, release") << QStringList{s("hold"), s("release")} << true;
    }
    void microphoneIsHeardOnlyWhenNeitherMutedNorOnHold()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, heard);
        Fixture f;
        QVERIFY(!f.place(true).isEmpty());
        for (const QString &step : steps) {
            if (step == s("mute") || step == s("unmute"))
                f.service.setMicrophoneMuted(step == s("mute"));
            else
                f.service.setOnHold(step == s("hold"));
        }
        QCOMPARE(f.audioTrack().isEnabled(), heard);
        // Hold never touches the video.
        QVERIFY(f.service.localStream()->tracks(TrackKind::Video).front()->isEnabled());
    }

    void videoAndCameraSwitches()
    {
        Fixture f;
        QVERIFY(!f.place(true).isEmpty());
        // The stream the fake engine handed out last, which is the one the service uses; the
        // tracks are examined on the engine's side rather than through the service.
        auto stream = f.engine.lastStream();
        f.service.setVideoEnabled(false);
        QVERIFY(!stream->track(TrackKind::Video).isEnabled());
        QVERIFY(stream->track(TrackKind::Audio).isEnabled());
        f.service.setVideoEnabled(true);
        QVERIFY(stream->track(TrackKind::Video).isEnabled());
        f.service.switchCamera();
        QCOMPARE(stream->track(TrackKind::Video).switches, 1);
        // The loudspeaker is about what is heard here, so the track that is sent stays enabled.
        f.service.setSpeakerEnabled(false);
        QVERIFY(stream->track(TrackKind::Audio).isEnabled());
        // Hold with its current value changes nothing.
        f.service.setMicrophoneMuted(true);
        f.service.setOnHold(false);
        QVERIFY(!stream->track(TrackKind::Audio).isEnabled());
        // The call's end stops every track.
        startDetached(f.service.endCall());
        // Checked with no wait in between: the tracks are stopped before endCall() first suspends,
        // so camera and microphone are released at once.
        QVERIFY(stream->track(TrackKind::Audio).stopped);
        QVERIFY(stream->track(TrackKind::Video).stopped);
    }

    void peerCertificateMustBeTheOneItsDescriptionNames()
    {
        Fixture f;
        const QString id = f.place();
        f.event(withSdp("call_answer", id, kCaller, peerSdp("answer"), "answer"));
        // The description must be in place before the certificate is reported, as it holds the
        // fingerprint the certificate is compared with.
        QTRY_VERIFY_WITH_TIMEOUT(f.engine.connection()->remote.has_value(), kWait);
        auto *pc = f.engine.connection();
        pc->reportIce(Ice::Connected);
        pc->reportCertificate(kPeerCertificate);
        QCOMPARE(f.service.callState(), CallState::connected);

        Fixture g;
        const QString other = g.place();
        g.event(withSdp("call_answer", other, kCaller, peerSdp("answer"), "answer"));
        QTRY_VERIFY_WITH_TIMEOUT(g.engine.connection()->remote.has_value(), kWait);
        g.engine.connection()->reportIce(Ice::Connected);
        // The text names the cause, so an end of the call for another reason does not satisfy this
        // case.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("certificate is not the one")));
        g.engine.connection()->reportCertificate(QByteArrayLiteral("someone in between"));
        // A wrong certificate ends a call that ICE has already connected, immediately and with a
        // message to the peer.
        QCOMPARE(g.service.callState(), CallState::ended);
        QCOMPARE(g.signalling.ofType("call_terminate").size(), 1);
        QVERIFY(g.service.safetyWords().isEmpty());
    }

    // The words are worth comparing only once the peer's certificate is known to be the one its
    // description names: not at the answer, not at ICE connected, never when it is another one.
    void safetyWordsWaitForThePeersCertificate_data()
    {
        // Both directions are covered because the peer's description reaches them in different
        // ways, as the answer to a placed call and as the offer of an accepted one.
        QTest::addColumn<bool>("calling");
        QTest::addColumn<bool>("genuine");
        QTest::newRow("calling side, the peer's certificate") << true << true;
        QTest::newRow("calling side, someone in between") << true << false;
        QTest::newRow("answering side, the peer's certificate") << false << true;
        QTest::newRow("answering side, someone in between") << false << false;
    }
    void safetyWordsWaitForThePeersCertificate()
    {
        QFETCH(bool, calling);
        QFETCH(bool, genuine);
        Fixture f;
        // Counts emissions as well as the stored value: a screen could have shown words that were
        // emitted early and cleared again before safetyWords() was read.
        QSignalSpy emitted(&f.service, &WebRtcService::onSafetyWords);
        if (calling) {
            const QString id = f.place();
            f.event(withSdp("call_answer", id, kCaller, peerSdp("answer"), "answer"));
            QTRY_VERIFY_WITH_TIMEOUT(f.engine.connection()->remote.has_value(), kWait);
            QTest::qWait(20); // the answer's steps run out
        } else {
            f.acceptIncoming();
            QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        }
        auto *pc = f.engine.connection();
        pc->reportIce(Ice::Connected);
        QCOMPARE(f.service.callState(), CallState::connected);
        // The remote description is known and ICE is connected, so the words could be computed by
        // now. They are withheld because the certificate is still unchecked.
        QVERIFY(f.service.safetyWords().isEmpty());
        QCOMPARE(emitted.size(), 0);
        if (!genuine)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("certificate is not the one")));
        pc->reportCertificate(genuine ? kPeerCertificate : QByteArrayLiteral("someone in between"));
        if (genuine) {
            // Computed from the two descriptions the connection holds, so the same check fits both
            // directions, with our description being the offer in one and the answer in the other.
            const QStringList words =
                ui::SafetyWords::fromFingerprints(ui::SafetyWords::fingerprintAusSdp(pc->local->sdp),
                                                  ui::SafetyWords::fingerprintAusSdp(pc->remote->sdp));
            QCOMPARE(words.size(), 4);
            QCOMPARE(f.service.safetyWords(), words);
            // Emitted exactly once, with the same words that safetyWords() returns.
            QCOMPARE(emitted.size(), 1);
            QCOMPARE(emitted[0].at(0).toStringList(), words);
        } else {
            QCOMPARE(f.service.callState(), CallState::ended);
            QVERIFY(f.service.safetyWords().isEmpty());
            QCOMPARE(emitted.size(), 0);
        }
    }

    // A second caller's invitation replaces the one that waits; what each caller sent waits with
    // its own invitation, so accepting the second answers the second caller's offer, with its
    // candidates, whatever the order in which the frames of the two came.
    void eachInvitationKeepsItsOwnOffer_data()
    {
        // Each event is a letter for the caller, a space and the kind of frame. The rows differ in
        // how the frames of A and B are interleaved, and `accepted` names the call that is taken.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("accepted");
        QTest::newRow("both offers before both invitations")
            << QStringList{s("A offer"), s("B offer"), s("A invite"), s("B invite")} << s("B");
        QTest::newRow("the second offer while the first invitation waits")
            << QStringList{s("A offer"), s("A candidate"), s("A invite"),
                           s("B offer"), s("B candidate"), s("B invite")}
            << s("B");
        QTest::newRow("the second invitation before its offer")
            << QStringList{s("A offer"), s("A invite"), s("B invite"), s("B candidate"), s("B offer")}
            << s("B");
        QTest::newRow("the first accepted while the second's offer waits")
            << QStringList{s("A offer"), s("A candidate"), s("A invite"), s("B offer"), s("B candidate")}
            << s("A");
    }
    void eachInvitationKeepsItsOwnOffer()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, accepted);
        Fixture f;
        const QMap<QString, QString> caller{{s("A"), kCaller}, {s("B"), kOther}};
        const QMap<QString, QString> callId{{s("A"), s("100")}, {s("B"), s("200")}};
        // Every caller gets a certificate text of its own, so the descriptions differ and the
        // remote one tells whose offer was answered.
        const auto sdpOf = [](const QString &who) {
            return korvelin::testing::sdpFor("offer", (s("certificate of ") + who).toUtf8());
        };
        for (const QString &e : events) {
            // "B candidate" splits into "B" and "candidate": one character for the caller, then
            // everything after the space.
            const QString who = e.left(1);
            const QString what = e.mid(2);
            if (what == s("offer"))
                f.event(withSdp("call_offer", callId[who], caller[who], sdpOf(who), "offer"));
            else if (what == s("candidate"))
                f.event(candidate(callId[who], s("candidate of ") + who, caller[who]));
            else
                f.event(invite(callId[who], caller[who]));
        }
        // The last invitation is the one shown. In the row where B has sent an offer but no
        // invitation, A's stays, and B's offer must not displace it.
        const QString shown = events.contains(s("B invite")) ? s("B") : s("A");
        QCOMPARE(f.service.pendingInvitation()->callId, callId[shown]);
        startDetached(f.service.acceptCall(callId[accepted]));
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        const Json answer = f.signalling.ofType("call_answer")[0];
        QCOMPARE(answer["to"], Json(caller[accepted].toStdString()));
        QCOMPARE(answer["callId"], Json(callId[accepted].toStdString()));
        auto *pc = f.engine.connection();
        QCOMPARE(pc->remote->sdp, sdpOf(accepted));
        // The text names its sender, so a candidate of the other caller is recognised even if the
        // number of them happens to be right.
        for (const calls::IceCandidate &c : pc->candidates)
            QCOMPARE(c.candidate, s("candidate of ") + accepted);
        // One for the rows in which the accepted caller sent a candidate, none for the row with
        // offers and invitations alone.
        QCOMPARE(pc->candidates.size(), size_t(events.contains(accepted + s(" candidate")) ? 1 : 0));
        // Nothing of the other caller is kept once a call is under way.
        QCOMPARE(f.service.parkedItems(), 0);
        QCOMPARE(f.service.parkedBytes(), 0);
    }

    // What peers leave waiting is bounded per caller in count and size, the oldest candidates
    // going first, logged once; nothing is kept for a caller while a call is under way.
    void parkedSignallingIsBounded_data()
    {
        QTest::addColumn<QString>("during");
        // `candidates` counts per caller, `length` is the padding of each one's text in
        // characters, and `kept` is the total expected over all callers. An empty `log` means that
        // no warning is awaited.
        QTest::addColumn<int>("callers");
        QTest::addColumn<int>("candidates");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("log");
        const QString tooMuch = s("too much call signalling waits from");
        // A single one of these is already too large for a caller's share, so not even the newest
        // is kept.
        QTest::newRow("large candidates without any call")
            << s("nothing") << 1 << 40 << 300 * 1024 << 0 << tooMuch;
        QTest::newRow("many candidates before the invitation")
            << s("nothing") << 1 << 100 << 100 << 64 << tooMuch;
        // The size decides here, not the count: ten are sent, three of about 64 KiB fit, and a
        // fourth would go over the limit.
        QTest::newRow("candidates over the size before the invitation")
            << s("nothing") << 1 << 10 << 64 * 1024 << 3 << tooMuch;
        // The number of callers is bounded as well: 20 callers with 2 candidates each send 40, and
        // 32 remain, the share of 16 callers.
        QTest::newRow("candidates of many callers")
            << s("nothing") << 20 << 2 << 100 << 32 << s("too many callers");
        QTest::newRow("many candidates for the waiting invitation")
            << s("its invitation") << 1 << 100 << 100 << 64 << tooMuch;
        // A waiting invitation does not stop others from leaving signalling, since a second caller
        // may be about to invite. The ten are within the bounds, and the invitation itself is not
        // counted.
        QTest::newRow("another caller while an invitation waits")
            << s("invitation") << 1 << 10 << 100 << 10 << QString();
        // During a call nothing could be done with them, so they are dropped without a warning.
        QTest::newRow("another caller while a call is placed")
            << s("call") << 1 << 10 << 100 << 0 << QString();
    }
    void parkedSignallingIsBounded()
    {
        QFETCH(QString, during);
        QFETCH(int, callers);
        QFETCH(int, candidates);
        QFETCH(int, length);
        QFETCH(int, kept);
        QFETCH(QString, log);
        Fixture f;
        if (!log.isEmpty()) {
            // Once, however much is dropped.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(log));
            // ignoreMessage() takes up the first matching warning and failOnWarning() turns a
            // further one into a failure. Together they demand exactly one.
            QTest::failOnWarning(QRegularExpression(log));
        }
        if (during == s("call"))
            QVERIFY(!f.place().isEmpty());
        const bool forInvitation = during == s("its invitation");
        // The ending matches two values of `during`, "invitation" and "its invitation". They
        // differ in who sends afterwards, and `forInvitation` is true for the second alone.
        if (during.endsWith(s("invitation")))
            f.event(invite(s("300"), kCaller));
        // For the waiting invitation, its caller's; otherwise other callers'.
        for (int c = 0; c < callers; ++c) {
            const QString from = forInvitation ? kCaller : s("caller%1@korvelin.local").arg(c);
            // Gives each caller its own id: "40" for the first, "419" for the twentieth. None of
            // them equals the "300" of the invitation.
            const QString id = forInvitation ? s("300") : s("4%1").arg(c);
            for (int i = 0; i < candidates; ++i)
                f.event(candidate(
                    id, s("%1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(length, QLatin1Char('x')), from));
        }
        QCOMPARE(f.service.parkedItems(), kept);
        // parkedItems() counts, and this bounds the size: whatever the peers send, the total stays
        // within the number of callers times the limit for one.
        QVERIFY(f.service.parkedBytes() <= qsizetype(callers) * WebRtcService::parkedBytesPerCaller);
        if (kept == 0)
            QCOMPARE(f.service.parkedBytes(), 0);
        if (forInvitation) {
            // The newest ones are added, in their order, once the offer is applied.
            startDetached(f.service.acceptCall(s("300")));
            // Comes after the acceptance, so the kept candidates have to outlast the change from a
            // waiting invitation to a call under way.
            f.event(withSdp("call_offer", s("300"), kCaller, peerSdp("offer"), "offer"));
            // The connection appears once the capture has answered, and until then there is none
            // to ask; zero stands in for its count.
            QTRY_COMPARE_WITH_TIMEOUT(f.engine.connection() ? f.engine.connection()->candidates.size() : 0,
                                      size_t(64), kWait);
            // Of the numbers 000 to 099 the oldest 36 were dropped to keep 64, so the first left
            // is 036 and the last is 099.
            QVERIFY(f.engine.connection()->candidates.front().candidate.startsWith(s("036 ")));
            QVERIFY(f.engine.connection()->candidates.back().candidate.startsWith(s("099 ")));
        }
    }

    void certificateAgainstDescription_data()
    {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<bool>("matches");
        // The test passes the same bytes as its certificate; the two literals have to agree, or
        // the matching rows fail.
        const QByteArray der = QByteArrayLiteral("certificate");
        const auto hex = [&](QCryptographicHash::Algorithm a, char sep) {
            return QString::fromLatin1(QCryptographicHash::hash(der, a).toHex(sep));
        };
        const QString sha256 = hex(QCryptographicHash::Sha256, ':').toUpper();
        QTest::newRow("sha-256") << s("a=fingerprint:sha-256 ") + sha256 << true;
        // Upper and lower case are equal, in the name of the hash and in the digits. A description
        // may repeat the fingerprint in each media section, and here both lines agree.
        QTest::newRow("lower case, per section")
            << s("m=audio\r\na=fingerprint:SHA-256 ") + sha256.toLower() +
                   s("\r\nm=video\r\na=fingerprint:sha-256 ") + sha256
            << true;
        QTest::newRow("sha-1") << s("a=fingerprint:sha-1 ") + hex(QCryptographicHash::Sha1, ':') << true;
        // The first byte of the digest is overwritten in a copy, so the line keeps its form and
        // length and differs in value alone.
        QTest::newRow("another certificate")
            << s("a=fingerprint:sha-256 ") + QString(sha256).replace(0, 2, s("00")) << false;
        // One matching line is not enough: every fingerprint in the description has to fit the
        // certificate. Otherwise one section could name a certificate that was never checked.
        QTest::newRow("one of two sections differs")
            << s("a=fingerprint:sha-256 ") + sha256 + s("\na=fingerprint:sha-256 AB:CD") << false;
        // The digest is the right one for these bytes, so it is the hash that is refused, not the
        // value.
        QTest::newRow("unknown hash") << s("a=fingerprint:md5 ") + hex(QCryptographicHash::Md5, ':') << false;
        QTest::newRow("no fingerprint") << s("v=0\r\nm=audio 9\r\n") << false;
        QTest::newRow("no value") << s("a=fingerprint:sha-256") << false;
    }
    void certificateAgainstDescription()
    {
        QFETCH(QString, sdp);
        QFETCH(bool, matches);
        QCOMPARE(certificateMatchesDescription(QByteArrayLiteral("certificate"), sdp), matches);
        // Without a certificate nothing matches, not even a description from a row that expects a
        // match for the real one.
        QVERIFY(!certificateMatchesDescription({}, sdp));
    }

    void remoteStreamReachesTheScreens()
    {
        Fixture f;
        const QString id = f.acceptIncoming();
        QTRY_VERIFY_WITH_TIMEOUT(f.engine.connection(), kWait);
        QSignalSpy streams(&f.service, &WebRtcService::onRemoteStream);
        auto remote = std::make_shared<FakeStream>(s("remote"));
        remote->add(TrackKind::Audio);
        // Tracks are reported one at a time and each report is passed on, so the screens get the
        // signal twice, both times with the same object, which gains its video with the second.
        f.engine.connection()->reportTrack(remote, TrackKind::Audio);
        remote->add(TrackKind::Video);
        f.engine.connection()->reportTrack(remote, TrackKind::Video);
        QCOMPARE(streams.size(), 2);
        RemoteStream *shown = f.service.remoteStream();
        QCOMPARE(streams[0].at(0).value<RemoteStream *>(), shown);
        QCOMPARE(streams[1].at(0).value<RemoteStream *>(), shown);
        QVERIFY(shown->hasVideo() && shown->hasAudio());
        QSignalSpy frames(shown, &RemoteStream::videoFrame);
        QImage picture(32, 24, QImage::Format_RGBX8888);
        picture.fill(Qt::green);
        // The frame and the level are checked without a wait, as the fake delivers them within
        // these calls.
        remote->deliverFrame(picture);
        remote->deliverLevel(-12.5);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(shown->frameCount(), 1);
        QCOMPARE(shown->lastFrame().size(), QSize(32, 24));
        QCOMPARE(shown->audioLevel(), -12.5);
        // Becomes null when the object is destroyed, which makes the deletion visible without
        // touching the object.
        QPointer<RemoteStream> gone(shown);
        startDetached(f.service.endCall());
        QVERIFY(!f.service.remoteStream());
        // The service lets go of the stream at once, but the object is deleted later, so a screen
        // that holds it gets to react first.
        QTRY_VERIFY_WITH_TIMEOUT(!gone, kWait);
    }

    void signOutEndsTheCall()
    {
        Fixture f;
        const QString id = f.acceptIncoming();
        QTRY_COMPARE_WITH_TIMEOUT(f.signalling.ofType("call_answer").size(), 1, kWait);
        f.service.signOut();
        // Signing out ends the call within the call to signOut(), before any event is processed,
        // since the session that carries the signalling is about to go.
        QCOMPARE(f.service.callState(), CallState::ended);
        QVERIFY(f.engine.connections.empty() || f.engine.connection()->closed);

        Fixture g;
        g.event(invite(s("50")));
        g.service.signOut();
        QCOMPARE(g.service.pendingInvitation(), std::nullopt);
        QCOMPARE(g.service.callState(), CallState::idle);
        // A waiting invitation is dropped without a message: signing out is no refusal, and the
        // caller's other recipients of it may still answer.
        QVERIFY(g.signalling.sent.isEmpty());
    }

    void wrongMemberTypeFailsOneEvent()
    {
        Fixture f;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^WebRtcService: call_invite dropped")));
        // The id is a number where text is expected. The event is dropped with one warning that
        // names its type, and the error does not leave handleCallEvent().
        f.event(Json{{"type", "call_invite"}, {"callId", 42}, {"from", kCaller.toStdString()}});
        QVERIFY(f.announcements.isEmpty());
        // The tone check meets the same wrong type and answers no.
        QVERIFY(!f.service.concernsCallTones("call_invite", Json{{"callId", 42}, {"from", "x"}}));
        // A well-formed invitation right after it is announced as usual, so the failed event has
        // left nothing behind.
        f.event(invite(s("43")));
        QCOMPARE(f.announcements.size(), 1);
    }

    void serviceGoneWhileTheMediaAreCaptured()
    {
        FakeEngine engine;
        // Engine, loader and signalling are separate objects here, not a Fixture, because the
        // service alone has to go while the others live on.
        WebRtcEngineLoader loader(engine);
        RecordingSignalling signalling;
        engine.holdCaptures = true;
        auto service = std::make_unique<WebRtcService>(signalling, loader, nullptr);
        startDetached(service->callPeer(kCaller, true));
        // The call is suspended in its capture at this point. Its coroutine must notice, once the
        // capture answers, that the service is gone, and must not touch it.
        service.reset();
        engine.releaseCaptures();
        QTest::qWait(20);
        // The capture that came afterwards made no connection and sent nothing.
        QVERIFY(engine.connections.empty());
        QVERIFY(signalling.sent.isEmpty());
    }

    void disposeSilencesTheService()
    {
        Fixture f;
        QVERIFY(!f.place().isEmpty());
        // Leaves a return to idle pending, 40 ms away, which dispose() then has to silence.
        startDetached(f.service.endCall());
        const auto emitted = f.states.size();
        f.service.dispose();
        QTest::qWait(100); // past the return to idle
        // The pause of 100 ms covers the pending return to idle; had its timer fired, another
        // state would have been recorded.
        QCOMPARE(f.states.size(), emitted);
        f.event(invite(s("60")));
        startDetached(f.service.callPeer(kCaller, false));
        QTest::qWait(20);
        QVERIFY(f.announcements.size() <= 2);
        // The state stays what it was at dispose(): neither the timer, nor the invitation, nor the
        // attempt to place a call moves it.
        QCOMPARE(f.service.callState(), CallState::ended);
    }
};
KORVELIN_TEST(WebRtcServiceTest)

#include "webrtc_service_test.moc"
