#pragma once
// The page of one call at "/call", over the whole window. What it shows:
//  - the other party: the peer's picture in a video call (there is no preview of the own one),
//    or their initials and name on a dark placeholder;
//  - the call's state ("VERBINDE...", "KLINGELT...", "ANRUF AKTIV") and its duration, "GEHALTEN"
//    while held, and the connection's quality mark;
//  - the four safety words, once the peer's certificate has been checked;
//  - the in-call switches (camera and camera side in a video call; microphone, speaker, hold)
//    and the hang-up button;
//  - for an incoming call not yet answered, its kind with accept and decline buttons;
//  - once the call has ended, "ANRUF BEENDET".
//
// The call belongs to the call service; the page keeps only its view state (its four switches are
// its own) and follows the service's state, remote stream, duration and words. Once the call has
// ended the page shows its ended view until it closes, 1500 ms later, through `close` (the
// router's close of this page); a later state of the service (its return to idle) does not
// replace that view. Opened for an outgoing call without a peer, the page places no call and
// closes. Leaving the page other than by its back or hang-up button leaves the call alone.
//
// The service is the root's and outlives the page. GUI thread only.

#include "calls/call_state.h"
#include "navigation/app_router.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QPropertyAnimation;

namespace korvelin {

class CallButton;
class RemoteStream;
class WebRtcService;

class CallScreen : public QWidget {
    Q_OBJECT
public:
    CallScreen(WebRtcService &service, CallRouteArgs args, std::function<void()> close,
               QWidget *parent = nullptr);
    ~CallScreen() override;

    // The text before the first "@" (all of it without one).
    [[nodiscard]] static QString extractUsername(const QString &jid);
    // Two initials for a name part of two words, else the JID's first character; "?" when empty.
    [[nodiscard]] static QString initials(const QString &jid);
    // "mm:ss" below an hour, "hh:mm:ss" from then on.
    [[nodiscard]] static QString formatDuration(std::chrono::milliseconds duration);
    // The placeholder's status line for the state shown.
    [[nodiscard]] QString statusText() const;

    void setCloseDelay(std::chrono::milliseconds delay)
    {
        _closeTimer.setInterval(int(delay.count()));
    } // 1500 ms

    [[nodiscard]] CallState shownState() const { return _callState; }
    [[nodiscard]] bool ready() const { return _renderersReady; }
    [[nodiscard]] bool showsRemoteVideo() const;
    [[nodiscard]] const QImage &remoteFrame() const { return _remoteFrame; }
    [[nodiscard]] bool closeTimerActive() const { return _closeTimer.isActive(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class VideoView;

    void build();
    void setupListeners();
    void showState(CallState state);
    void followRemote(RemoteStream *stream);
    void refresh();
    void layoutLayers();
    void onBack();

    QPointer<WebRtcService> _service;
    CallRouteArgs _args;
    std::function<void()> _close;

    bool _renderersReady = false;
    bool _isSpeakerOn = true;
    bool _isMuted = false;
    bool _isVideoEnabled = true;
    bool _isOnHold = false;
    CallState _callState = CallState::idle;
    QStringList _safetyWords;
    std::chrono::milliseconds _callDuration{0};
    QPointer<RemoteStream> _remote;
    QImage _remoteFrame;
    QList<QMetaObject::Connection> _subscriptions;
    QTimer _closeTimer;

    // The layers, bottom first.
    QWidget *_progress = nullptr;
    VideoView *_remoteView = nullptr;
    QWidget *_placeholder = nullptr;
    QLabel *_avatar = nullptr;
    QLabel *_name = nullptr;
    QLabel *_status = nullptr;
    QLabel *_held = nullptr;
    QWidget *_topBar = nullptr;
    QWidget *_quality = nullptr;
    QWidget *_controls = nullptr;
    QWidget *_videoRow = nullptr;
    CallButton *_mic = nullptr;
    CallButton *_speaker = nullptr;
    CallButton *_hold = nullptr;
    CallButton *_video = nullptr;
    QWidget *_veil = nullptr;
    QWidget *_incoming = nullptr;
    QWidget *_safety = nullptr;
    QLabel *_words = nullptr;
    QWidget *_ended = nullptr;
    QPropertyAnimation *_endedFade = nullptr;
};

} // namespace korvelin
