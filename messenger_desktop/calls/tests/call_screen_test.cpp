// The call page and the incoming-call overlay against the call service on the fake engine: the
// page's view in each state, its switches, its ended view and close, the texts it derives from
// the JID and the duration; the overlay's pass-through, its texts, its replacement, acceptance
// and decline, and its closing without a click.

#include "calls/call_controls.h"
#include "calls/call_screen.h"
#include "calls/incoming_call_overlay.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "fakes/fake_calls.h"
#include "korvelin_test.h"
#include "navigation/app_router.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
// QCOMPARE on Json values: Qt Test's qfloat16 overload must see the whole type.
#include <qfloat16.h>

#include <algorithm>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::FakeEngine;
using korvelin::testing::FakeStream;
using Ice = korvelin::calls::IceConnectionState;
using TrackKind = korvelin::calls::TrackKind;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}
const QString kAnna = s("anna@korvelin.local");
const QString kBen = s("ben@korvelin.local");

Json invite(const QString &callId, const QString &from, bool video, const QString &reason = {})
{
    Json e{{"type", "call_invite"},
           {"callId", callId.toStdString()},
           {"from", from.toStdString()},
           {"isVideo", video},
           {"callType", "1to1"}};
    if (!reason.isEmpty())
        e["reason"] = reason.toStdString();
    return e;
}

Json offer(const QString &callId, const QString &from)
{
    return Json{
        {"type", "call_offer"},
        {"callId", callId.toStdString()},
        {"from", from.toStdString()},
        {"sdp", {{"type", "offer"}, {"sdp", testing::sdpFor("offer", "peer certificate").toStdString()}}}};
}

// One call service on the fake engine, and a router whose "/call" the pages close.
struct Calls {
    // The router's guard lets a signed-in user reach "/call".
    struct SignedIn {
        SignedIn() { AppRouter::setAuthenticated(true); }
        ~SignedIn() { AppRouter::setAuthenticated(false); }
    } signedIn;
    FakeEngine engine;
    WebRtcEngineLoader loader{engine};
    testing::RecordingSignalling signalling;
    WebRtcService service{signalling, loader, nullptr};
    Router router;
    int closes = 0;

    Calls() { service.setReturnToIdleDelay(20ms); }

    std::unique_ptr<CallScreen> page(CallRouteArgs args, std::chrono::milliseconds closeDelay = 1h)
    {
        auto p = std::make_unique<CallScreen>(service, std::move(args), [this] { ++closes; });
        p->setCloseDelay(closeDelay);
        p->resize(800, 600);
        p->show();
        return p;
    }

    // An outgoing call placed as the chat panel does, answered by the peer, media up.
    void connectOutgoing(const QString &to, bool video)
    {
        startDetached(service.callPeer(to, video));
        QTRY_VERIFY(!signalling.ofType("call_invite").isEmpty());
        answer(to);
        engine.connection()->reportIce(Ice::Connected);
    }

    // The callee's answer to the call placed; its words follow once the callee's certificate is
    // the one its answer names.
    void answer(const QString &from)
    {
        service.handleCallEvent(Json{{"type", "call_answer"},
                                     {"callId", service.callId()->toStdString()},
                                     {"from", from.toStdString()},
                                     {"sdp", {{"sdp", testing::sdpFor("answer", "peer").toStdString()}}}});
        QTRY_VERIFY(engine.connection()->remote.has_value());
        engine.connection()->reportCertificate("peer");
        QTRY_VERIFY(!service.safetyWords().isEmpty());
    }

    // An invitation that waits for an answer.
    QString ring(const QString &from, bool video, const QString &reason = {}, const QString &id = s("900"))
    {
        service.handleCallEvent(offer(id, from));
        service.handleCallEvent(invite(id, from, video, reason));
        return id;
    }
};

template <typename W = QWidget> W *child(QWidget &root, const char *name)
{
    return root.findChild<W *>(s(name));
}
bool shown(QWidget &root, const char *name)
{
    QWidget *w = child(root, name);
    return w && w->isVisibleTo(&root);
}
QString textOf(QWidget &root, const char *name)
{
    if (auto *l = child<QLabel>(root, name))
        return l->text();
    if (auto *b = child<QAbstractButton>(root, name))
        return b->text();
    return s("<none>");
}

} // namespace

class CallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void textsFromJidAndDuration_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("ordinary") << kAnna << s("anna") << s("A");
        QTest::newRow("two words") << s("anna berg@x") << s("anna berg") << s("AB");
        QTest::newRow("a blank first") << s(" berg@x") << s(" berg") << s(" ");
        QTest::newRow("no @") << s("solo") << s("solo") << s("S");
        QTest::newRow("empty") << QString() << QString() << s("?");
    }
    void textsFromJidAndDuration()
    {
        QFETCH(QString, jid);
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(CallScreen::extractUsername(jid), name);
        QCOMPARE(CallScreen::initials(jid), initials);
        QCOMPARE(CallScreen::formatDuration(0ms), s("00:00"));
        QCOMPARE(CallScreen::formatDuration(59min + 59s + 999ms), s("59:59"));
        QCOMPARE(CallScreen::formatDuration(1h + 5s), s("01:00:05"));
        QCOMPARE(CallScreen::formatDuration(100h + 1min), s("100:01:00"));
    }

    // Opened after the chat panel placed the call: connecting under the veil, one call only; then
    // connected with the running duration, "GUT" and the four words; a voice call shows no video.
    void outgoingVoiceCallFromConnectingToConnected()
    {
        Calls c;
        startDetached(c.service.callPeer(kBen, false));
        auto page = c.page(CallRouteArgs{kBen, false, false, std::nullopt});
        QVERIFY(shown(*page, "CallProgress"));
        QVERIFY(!shown(*page, "CallControls") && !shown(*page, "CallPlaceholder"));
        QTRY_VERIFY(page->ready());
        QVERIFY(!shown(*page, "CallProgress"));
        QCOMPARE(textOf(*page, "CallStatus"), s("VERBINDE..."));
        QCOMPARE(textOf(*page, "CallPeerName"), s("ben"));
        QVERIFY(shown(*page, "CallHangupButton") && shown(*page, "CallConnectingVeil"));
        QVERIFY(child(*page, "CallConnectingVeil")->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(!shown(*page, "CallQuality") && !shown(*page, "CallSafetyBox") &&
                !shown(*page, "CallIncomingPanel"));
        QVERIFY(!shown(*page, "CallVideoButton"));
        QTRY_VERIFY(!c.signalling.ofType("call_invite").isEmpty());
        QCOMPARE(c.engine.captures.size(), size_t(1)); // the page's own request placed nothing

        c.answer(kBen);
        // The words wait for the connection.
        QVERIFY(!shown(*page, "CallSafetyBox"));
        c.engine.connection()->reportIce(Ice::Connected);
        QCOMPARE(page->shownState(), CallState::connected);
        QVERIFY(!shown(*page, "CallConnectingVeil"));
        QVERIFY(shown(*page, "CallQuality"));
        QCOMPARE(textOf(*page, "CallQuality"), s("GUT"));
        QVERIFY(shown(*page, "CallSafetyBox"));
        QCOMPARE(textOf(*page, "CallSafetyWords"), c.service.safetyWords().join(s("  ·  ")));
        QCOMPARE(textOf(*page, "CallSafetyWords").split(s("  ·  ")).size(), 4);
        QCOMPARE(textOf(*page, "CallSafetyHint"),
                 s("Einmal laut vergleichen — hört ihr dasselbe, hört niemand mit."));
        QSignalSpy ticks(&c.service, &WebRtcService::onCallDuration);
        c.service.setDurationTick(10ms);
        QVERIFY(ticks.wait(30000));
        QTRY_COMPARE(textOf(*page, "CallStatus"),
                     CallScreen::formatDuration(ticks.last().at(0).value<std::chrono::milliseconds>()));
        // A voice call never shows the peer's picture, even when a video track comes.
        auto remote = std::make_shared<FakeStream>(s("remote"));
        remote->add(TrackKind::Video);
        c.engine.connection()->reportTrack(remote, TrackKind::Video);
        QVERIFY(!page->showsRemoteVideo());
        QVERIFY(shown(*page, "CallPlaceholder") && !shown(*page, "CallRemoteVideo"));
        startDetached(c.service.endCall());
    }

    // A video call paints the peer's frames over the whole page once connected, and has the video
    // row; its switch and the camera switch reach the service.
    void videoCallPaintsTheRemoteFrames()
    {
        Calls c;
        auto page = c.page(CallRouteArgs{kBen, false, true, std::nullopt});
        QTRY_VERIFY(page->ready());
        QTRY_VERIFY(!c.signalling.ofType("call_invite").isEmpty()); // the page placed it
        QVERIFY(c.engine.captures.at(0).video);
        QVERIFY(shown(*page, "CallVideoButton") && shown(*page, "CallSwitchCameraButton"));
        c.answer(kBen);
        auto remote = std::make_shared<FakeStream>(s("remote"));
        remote->add(TrackKind::Video);
        c.engine.connection()->reportTrack(remote, TrackKind::Video);
        QVERIFY(!page->showsRemoteVideo()); // not before the connection is up
        c.engine.connection()->reportIce(Ice::Connected);
        QVERIFY(page->showsRemoteVideo());
        QVERIFY(shown(*page, "CallRemoteVideo") && !shown(*page, "CallPlaceholder"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::green);
        remote->deliverFrame(picture);
        QTRY_COMPARE(page->remoteFrame().pixelColor(10, 10), QColor(Qt::green));
        const QImage grab = child(*page, "CallRemoteVideo")->grab().toImage();
        QCOMPARE(grab.pixelColor(grab.width() / 2, grab.height() / 2), QColor(Qt::green));

        auto &video = *c.service.localStream()->tracks(TrackKind::Video).front();
        child<CallButton>(*page, "CallVideoButton")->click();
        QCOMPARE(textOf(*page, "CallVideoButton"), s("VIDEO AUS"));
        QVERIFY(!video.isEnabled());
        child<CallButton>(*page, "CallVideoButton")->click();
        QCOMPARE(textOf(*page, "CallVideoButton"), s("VIDEO"));
        QVERIFY(video.isEnabled());
        child<CallButton>(*page, "CallSwitchCameraButton")->click();
        QCOMPARE(static_cast<testing::FakeTrack &>(video).switches, 1);
        startDetached(c.service.endCall());
    }

    // The peer's picture covers the video area whatever its shape: scaled by one factor until it
    // fills the area, its middle shown, every pixel of the picture where it belongs. So it is in
    // the window, in a picture of the view, and drawn into a picture of another pixel format; a
    // new frame and a new size show at once.
    void remotePictureCoversTheVideoArea_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wider than the picture") << QSize(900, 400);
        QTest::newRow("taller than the picture") << QSize(360, 700);
        QTest::newRow("the picture's shape, whole multiple") << QSize(640, 480);
        QTest::newRow("odd size") << QSize(517, 389);
    }
    void remotePictureCoversTheVideoArea()
    {
        QFETCH(QSize, size);
        // Every pixel of the picture a colour of its own.
        const auto picture = [](int shift) {
            QImage image(16, 12, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, qRgb(10 + 15 * x, 10 + 20 * y, (90 + 40 * shift) % 256));
            return image;
        };
        // The centre of each of the picture's pixels as it covers `area`, outside the rectangles
        // in `covered`, must show that pixel's colour.
        const auto covers = [](const QImage &shown, QSize area, const QImage &frame,
                               const QList<QRect> &covered) -> QString {
            if (shown.size() != area)
                return QStringLiteral("painted %1x%2").arg(shown.width()).arg(shown.height());
            const double scale =
                std::max(double(area.width()) / frame.width(), double(area.height()) / frame.height());
            const double left = (area.width() - frame.width() * scale) / 2;
            const double top = (area.height() - frame.height() * scale) / 2;
            int checked = 0;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x) {
                    const QPoint at(int(left + (x + 0.5) * scale), int(top + (y + 0.5) * scale));
                    if (!QRect(QPoint(0, 0), area).contains(at) ||
                        std::any_of(covered.begin(), covered.end(),
                                    [&](const QRect &r) { return r.contains(at); }))
                        continue;
                    ++checked;
                    if (shown.pixel(at) != frame.pixel(x, y))
                        return QStringLiteral("at %1,%2 the colour of the picture's %3,%4 is %5, not %6")
                            .arg(at.x())
                            .arg(at.y())
                            .arg(x)
                            .arg(y)
                            .arg(QColor(shown.pixel(at)).name(), QColor(frame.pixel(x, y)).name());
                }
            return checked >= 4 ? QString() : QStringLiteral("too little of the picture is to be seen");
        };

        Calls c;
        auto page = c.page(CallRouteArgs{kBen, false, true, std::nullopt});
        page->resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QTRY_VERIFY(page->ready());
        QTRY_VERIFY(!c.signalling.ofType("call_invite").isEmpty());
        c.answer(kBen);
        auto remote = std::make_shared<FakeStream>(s("remote"));
        remote->add(TrackKind::Video);
        c.engine.connection()->reportTrack(remote, TrackKind::Video);
        c.engine.connection()->reportIce(Ice::Connected);
        QWidget *view = child(*page, "CallRemoteVideo");
        QVERIFY(view && shown(*page, "CallRemoteVideo"));
        // What lies over the picture in the window.
        const auto overlays = [&] {
            QList<QRect> out;
            for (QWidget *w : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                if (w != view && w->isVisible())
                    out << w->geometry();
            return out;
        };
        const auto check = [&](const QImage &frame) {
            remote->deliverFrame(frame);
            QTRY_COMPARE(page->remoteFrame(), frame);
            page->repaint();
            const QImage window = page->screen()->grabWindow(page->winId()).toImage();
            QVERIFY2(!window.isNull(), "the window cannot be read back");
            const QString inWindow = covers(window.copy(view->geometry()), view->size(), frame, overlays());
            QVERIFY2(inWindow.isEmpty(), qPrintable(s("in the window: ") + inWindow));
            const QImage whole = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QString grabbed = covers(whole, view->size(), frame, {});
            QVERIFY2(grabbed.isEmpty(), qPrintable(s("in a picture of the view: ") + grabbed));
            // A picture that takes only the view's right half shows that half as it is.
            const int half = view->width() / 2;
            QImage right(view->width() - half, view->height(), QImage::Format_RGB32);
            right.fill(Qt::magenta);
            view->render(&right, QPoint(-half, 0));
            QVERIFY(right == whole.copy(half, 0, right.width(), right.height()));
            QImage other(view->size(), QImage::Format_RGB888);
            other.fill(Qt::magenta);
            view->render(&other);
            const QString drawn = covers(other, view->size(), frame, {});
            QVERIFY2(drawn.isEmpty(), qPrintable(s("drawn into RGB888: ") + drawn));
        };
        check(picture(0));
        if (QTest::currentTestFailed())
            return;
        check(picture(1));
        if (QTest::currentTestFailed())
            return;
        page->resize(size.height(), size.width());
        QTRY_COMPARE(view->size(), page->size());
        check(picture(2));
        startDetached(c.service.endCall());
    }

    // A button draws its face once and copies it afterwards: each change of its colour, label or
    // press shows at once, and the same state again shows the same picture.
    void buttonFacesFollowTheirState()
    {
        CallButton button(CallButton::Look{.filled = true}, ui::IconKind::mic, QColor(Qt::red), s("MIKRO"));
        // Inside the circle, above the icon.
        const QPoint face(button.width() / 2, 8);
        const QImage red = button.grab().toImage();
        QCOMPARE(red.pixelColor(face), QColor(Qt::red));
        button.setFace(ui::IconKind::mic, s("MIKRO"), QColor(Qt::blue));
        QCOMPARE(button.grab().toImage().pixelColor(face), QColor(Qt::blue));
        button.setFace(ui::IconKind::mic, s("STUMM"), QColor(Qt::red));
        const QImage label = button.grab().toImage();
        QCOMPARE(label.pixelColor(face), QColor(Qt::red));
        QVERIFY(label != red);
        button.setFace(ui::IconKind::micOff, s("MIKRO"), QColor(Qt::red));
        QVERIFY(button.grab().toImage() != red);
        button.setFace(ui::IconKind::mic, s("MIKRO"), QColor(Qt::red));
        QCOMPARE(button.grab().toImage(), red);
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        QVERIFY(button.grab().toImage() != red);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
        QTRY_COMPARE(button.grab().toImage(), red);
    }

    // Hold and mute flip the page's own flags and tell the service; hold shows "FORTS.", the
    // initials in yellow and "GEHALTEN", releasing it "HALTEN" again.
    void switchesFlipAndReachTheService()
    {
        Calls c;
        c.connectOutgoing(kBen, false);
        auto page = c.page(CallRouteArgs{kBen, false, false, std::nullopt});
        QTRY_VERIFY(page->ready());
        QCOMPARE(page->shownState(), CallState::connected);
        auto *hold = child<CallButton>(*page, "CallHoldButton");
        auto *mic = child<CallButton>(*page, "CallMicButton");
        auto *speaker = child<CallButton>(*page, "CallSpeakerButton");
        QCOMPARE(hold->text(), s("HALTEN"));
        QVERIFY(!shown(*page, "CallHeld"));
        QCOMPARE(child(*page, "CallAvatar")->property("color").toString(),
                 ui::AppColors::accentOrange.name(QColor::HexArgb));

        hold->click();
        QVERIFY(c.service.isOnHold());
        QCOMPARE(hold->text(), s("FORTS."));
        QCOMPARE(hold->accessibleName(), s("FORTS."));
        QVERIFY(shown(*page, "CallHeld"));
        QCOMPARE(textOf(*page, "CallHeld"), s("GEHALTEN"));
        QCOMPARE(child(*page, "CallAvatar")->property("color").toString(),
                 ui::AppColors::signalYellow.name(QColor::HexArgb));
        hold->click();
        QVERIFY(!c.service.isOnHold());
        QCOMPARE(hold->text(), s("HALTEN"));
        QVERIFY(!shown(*page, "CallHeld"));

        mic->click();
        QVERIFY(c.service.isMicrophoneMuted());
        QCOMPARE(mic->text(), s("STUMM"));
        QCOMPARE(mic->accent(), ui::AppColors::textGrey);
        mic->click();
        QCOMPARE(mic->text(), s("MIKRO"));
        speaker->click();
        QCOMPARE(speaker->text(), s("OHNE LSP."));
        speaker->click();
        QCOMPARE(speaker->text(), s("LAUTSPRECHER"));

        // The press shrinks the face and lets it spring back.
        QTest::mousePress(hold, Qt::LeftButton, {}, hold->rect().center());
        QCOMPARE(hold->faceScale(), 0.88);
        QTest::mouseRelease(hold, Qt::LeftButton, {}, hold->rect().center());
        QTRY_COMPARE(hold->faceScale(), 1.0);
        startDetached(c.service.endCall());
    }

    // The hang-up ends the call; the ended view stays through the service's return to idle, and
    // the page closes after its delay.
    void endedViewStaysUntilThePageCloses_data()
    {
        QTest::addColumn<bool>("closes");
        QTest::newRow("before the close") << false;
        QTest::newRow("the close") << true;
    }
    void endedViewStaysUntilThePageCloses()
    {
        QFETCH(bool, closes);
        Calls c;
        const QString id = c.ring(kAnna, false);
        startDetached(c.service.acceptCall(id));
        auto page = c.page(CallRouteArgs{kAnna, true, false, id}, closes ? 30ms : 1h);
        QTRY_VERIFY(page->ready());
        QCOMPARE(page->shownState(), CallState::connected); // not the incoming panel
        QVERIFY(!shown(*page, "CallIncomingPanel") && shown(*page, "CallHangupButton"));

        child<CallButton>(*page, "CallHangupButton")->click();
        QCOMPARE(c.service.callState(), CallState::ended);
        QVERIFY(shown(*page, "CallEndedView"));
        QCOMPARE(textOf(*page, "CallEndedLabel"), s("ANRUF BEENDET"));
        QCOMPARE(c.signalling.ofType("call_terminate").size(), 1);
        QTRY_COMPARE(c.service.callState(), CallState::idle);
        if (!closes) {
            QCOMPARE(page->shownState(), CallState::ended);
            QVERIFY(shown(*page, "CallEndedView") && !shown(*page, "CallIncomingPanel"));
            QCOMPARE(page->statusText(), s("ANRUF BEENDET"));
            QVERIFY(page->closeTimerActive());
            QCOMPARE(c.closes, 0);
        } else {
            QTRY_COMPARE(c.closes, 1);
        }
    }

    // The incoming panel of a call not yet answered: its buttons answer or decline that call.
    void incomingPanelAnswers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("ANNEHMEN") << true;
        QTest::newRow("ABLEHNEN") << false;
    }
    void incomingPanelAnswers()
    {
        QFETCH(bool, accept);
        Calls c;
        const QString id = c.ring(kAnna, true);
        auto page = c.page(CallRouteArgs{kAnna, true, true, id});
        QTRY_VERIFY(page->ready());
        QVERIFY(shown(*page, "CallIncomingPanel"));
        QCOMPARE(textOf(*page, "CallIncomingKind"), s("EINGEHENDER VIDEOANRUF"));
        QCOMPARE(textOf(*page, "CallIncomingName"), s("anna"));
        QVERIFY(c.engine.captures.empty()); // an incoming page places nothing
        child<CallButton>(*page, accept ? "CallAcceptButton" : "CallDeclineButton")->click();
        if (accept) {
            QCOMPARE(c.service.callState(), CallState::connected);
            QVERIFY(!shown(*page, "CallIncomingPanel") && shown(*page, "CallHangupButton"));
            QTRY_COMPARE(c.signalling.ofType("call_answer").size(), 1);
            startDetached(c.service.endCall());
        } else {
            QVERIFY(!c.service.pendingInvitation());
            QCOMPARE(c.signalling.ofType("call_terminate").size(), 1);
            QCOMPARE(c.signalling.ofType("call_terminate")[0]["callId"], Json(id.toStdString()));
        }
    }

    // Back ends a call that connects or is connected, then closes; in other states it only closes.
    // Opened for an outgoing call without a peer, the page calls nobody and closes.
    void backAndNoPeer()
    {
        {
            Calls c;
            startDetached(c.service.callPeer(kBen, false));
            auto page = c.page(CallRouteArgs{kBen, false, false, std::nullopt});
            QTRY_VERIFY(page->ready());
            child<QAbstractButton>(*page, "CallBackButton")->click();
            QCOMPARE(c.service.callState(), CallState::ended);
            QCOMPARE(c.closes, 1);
        }
        {
            Calls c;
            const QString id = c.ring(kAnna, false);
            auto page = c.page(CallRouteArgs{kAnna, true, false, id});
            QTRY_VERIFY(page->ready());
            child<QAbstractButton>(*page, "CallBackButton")->click();
            QCOMPARE(c.closes, 1);
            QVERIFY(c.service.pendingInvitation()); // still ringing
            QVERIFY(c.signalling.sent.isEmpty());
        }
        {
            Calls c;
            auto page = c.page(CallRouteArgs::fromExtra(QVariant()));
            QTRY_COMPARE(c.closes, 1);
            QVERIFY(c.engine.captures.empty());
            QCOMPARE(c.service.callState(), CallState::idle);
        }
    }
};

class IncomingCallOverlayTest : public QObject {
    Q_OBJECT

    // A main screen stand-in: one button over the whole area.
    struct Screen {
        QWidget window;
        QPushButton *button;
        Screen() : button(new QPushButton(s("unten"), &window))
        {
            window.resize(900, 700);
            button->setGeometry(window.rect());
            window.show();
        }
    };

private slots:
    // Nothing announced: hidden, clicks reach the screen. Announced: the panel covers it.
    void passesClicksThroughUntilAnnounced()
    {
        Calls c;
        Screen screen;
        auto *overlay = new IncomingCallOverlay(c.service, &c.router, &screen.window);
        QSignalSpy clicks(screen.button, &QPushButton::clicked);
        QTest::mouseClick(&screen.window, Qt::LeftButton, {}, QPoint(450, 350));
        QVERIFY(!overlay->isVisible());
        QCOMPARE(screen.window.childAt(450, 350), screen.button);
        QTest::mouseClick(screen.button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);

        c.ring(kAnna, false);
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->geometry(), screen.window.rect());
        QWidget *top = screen.window.childAt(450, 20);
        QVERIFY(top == overlay || overlay->isAncestorOf(top));
        QVERIFY(overlay->pulsing());
        screen.window.resize(1000, 760);
        QCOMPARE(overlay->geometry(), screen.window.rect());
    }

    void showsCallerKindAndReason_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("voice, a reason") << kAnna << false << s("Umzug") << s("anna") << s("A");
        QTest::newRow("video, no reason") << kBen << true << QString() << s("ben") << s("B");
        QTest::newRow("no name part")
            << s("@korvelin.local") << false << s("<b>x</b>") << QString() << s("?");
    }
    void showsCallerKindAndReason()
    {
        QFETCH(QString, from);
        QFETCH(bool, video);
        QFETCH(QString, reason);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        Calls c;
        Screen screen;
        IncomingCallOverlay overlay(c.service, &c.router, &screen.window);
        c.ring(from, video, reason);
        QVERIFY(overlay.isVisible());
        QCOMPARE(textOf(overlay, "IncomingCallName"), name);
        QCOMPARE(child(overlay, "IncomingCallAvatar")->property("initial").toString(), initial);
        QCOMPARE(textOf(overlay, "IncomingCallKind"),
                 video ? s("Eingehender Videoanruf") : s("Eingehender Anruf"));
        QCOMPARE(shown(overlay, "IncomingCallReason"), !reason.isEmpty());
        if (!reason.isEmpty()) {
            QCOMPARE(textOf(overlay, "IncomingCallReason"), s("„") + reason + s("\""));
            QCOMPARE(child<QLabel>(overlay, "IncomingCallReason")->textFormat(), Qt::PlainText);
        }
        QCOMPARE(child<CallButton>(overlay, "IncomingCallAccept")->iconKind(),
                 video ? ui::IconKind::videocam : ui::IconKind::phone);
        QCOMPARE(textOf(overlay, "IncomingCallDecline"), s("Ablehnen"));
        QCOMPARE(textOf(overlay, "IncomingCallAccept"), s("Annehmen"));
    }

    // A later announcement replaces caller, kind and reason; none hides the panel.
    void laterAnnouncementReplaces()
    {
        Calls c;
        Screen screen;
        IncomingCallOverlay overlay(c.service, &c.router, &screen.window);
        emit c.service.onIncomingCall(IncomingCall{s("1"), kAnna, false, s("Umzug")});
        emit c.service.onIncomingCall(IncomingCall{s("2"), kBen, true, QString()});
        QCOMPARE(overlay.call()->callId, s("2"));
        QCOMPARE(textOf(overlay, "IncomingCallName"), s("ben"));
        QCOMPARE(textOf(overlay, "IncomingCallKind"), s("Eingehender Videoanruf"));
        QVERIFY(!shown(overlay, "IncomingCallReason"));
        emit c.service.onIncomingCall(std::nullopt);
        QVERIFY(!overlay.isVisible());
        QVERIFY(!overlay.pulsing());
    }

    // "Annehmen" accepts and pushes "/call" for the call at once; the announcement goes.
    // "Ablehnen" declines. Made while an invitation rings, the overlay shows it at once.
    void acceptAndDecline()
    {
        Calls c;
        Screen screen;
        const QString id = c.ring(kAnna, true, s("Umzug"));
        IncomingCallOverlay overlay(c.service, &c.router, &screen.window);
        QVERIFY(overlay.isVisible());
        QCOMPARE(textOf(overlay, "IncomingCallReason"), s("„Umzug\""));
        child<CallButton>(overlay, "IncomingCallAccept")->click();
        QCOMPARE(c.router.location(), s("/call"));
        const CallRouteArgs args = CallRouteArgs::fromExtra(c.router.extra());
        QCOMPARE(args.peerJid, kAnna);
        QVERIFY(args.isIncoming && args.isVideo);
        QCOMPARE(args.callId, std::optional<QString>(id));
        QCOMPARE(c.service.callState(), CallState::connected);
        QVERIFY(!overlay.isVisible());
        startDetached(c.service.endCall());
        QTRY_COMPARE(c.service.callState(), CallState::idle);

        c.router.go(s("/"));
        const QString second = c.ring(kBen, false, {}, s("901"));
        QVERIFY(overlay.isVisible());
        child<CallButton>(overlay, "IncomingCallDecline")->click();
        QVERIFY(!overlay.isVisible());
        QCOMPARE(c.router.location(), s("/"));
        QCOMPARE(c.signalling.ofType("call_terminate").last()["callId"], Json(second.toStdString()));
    }

    // The ring time running out, or the call taken on another device, closes it without a click.
    void closesWithoutAClick_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("time-out") << false;
        QTest::newRow("call_taken") << true;
    }
    void closesWithoutAClick()
    {
        QFETCH(bool, taken);
        Calls c;
        Screen screen;
        c.service.setRingTimeout(taken ? 1h : 30ms);
        IncomingCallOverlay overlay(c.service, &c.router, &screen.window);
        const QString id = c.ring(kAnna, false);
        QVERIFY(overlay.isVisible());
        if (taken)
            c.service.handleCallEvent(Json{{"type", "call_taken"}, {"callId", id.toStdString()}});
        QTRY_VERIFY(!overlay.isVisible());
        QVERIFY(!c.service.pendingInvitation());
    }
};

KORVELIN_TEST(CallScreenTest)
KORVELIN_TEST(IncomingCallOverlayTest)
#include "call_screen_test.moc"
