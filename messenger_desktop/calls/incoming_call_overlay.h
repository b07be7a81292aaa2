#pragma once
// The main screen's incoming-call panel: while the call service announces an unanswered
// invitation it covers the whole main screen (blurred and veiled behind it) with the caller, the
// kind of call, the caller's reason and "Ablehnen" / "Annehmen"; while nothing is announced it is
// hidden and every click reaches the main screen. A later invitation replaces the one shown; the
// service's none (accepted, declined, ended, taken on another device, timed out) hides it. Made
// while an invitation rings, it shows that one at once.
//
// "Annehmen" starts the acceptance and at once pushes "/call" for the call. The overlay lives as a
// child of the main screen and follows its size; it stays subscribed while a page lies over the
// main screen. The service and router are the root's and outlive it. GUI thread only.

#include "calls/call_state.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QVariantAnimation;

namespace korvelin {

class CallButton;
class Router;
class WebRtcService;

class IncomingCallOverlay : public QWidget {
    Q_OBJECT
public:
    // `parent` is the main screen the overlay covers.
    IncomingCallOverlay(WebRtcService &service, Router *router, QWidget *parent);

    [[nodiscard]] const std::optional<IncomingCall> &call() const { return _call; }
    // The pulse ring's phase, 0 to 1 (1600 ms a round while shown).
    [[nodiscard]] qreal pulsePhase() const { return _pulse; }
    [[nodiscard]] bool pulsing() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void present(const std::optional<IncomingCall> &call);
    void accept();
    void decline();

    QPointer<WebRtcService> _service;
    QPointer<Router> _router;
    std::optional<IncomingCall> _call;
    QImage _behind; // the main screen, blurred
    qreal _pulse = 0;
    QVariantAnimation *_pulseAnimation;

    QWidget *_avatar = nullptr;
    QLabel *_name = nullptr;
    QLabel *_kind = nullptr;
    QLabel *_reason = nullptr;
    CallButton *_accept = nullptr;
};

} // namespace korvelin
