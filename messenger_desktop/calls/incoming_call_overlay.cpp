/*
 * Drives a panel that covers its parent widget while a call invitation rings. The service's
 * onIncomingCall signal feeds present(), which stores the call, fills the labels, takes and blurs
 * a picture of the parent and starts the pulse; an empty value stops the pulse and hides the
 * panel. Accepting and declining only start the service's work, so the panel stays up until
 * present() is called without a call. The animation writes the phase that paintEvent() turns into
 * the ring around the caller's square.
 */
#include "calls/incoming_call_overlay.h"

#include "calls/call_controls.h"
#include "calls/call_screen.h"
#include "calls/webrtc_service.h"
#include "navigation/app_router.h"

#include "common/blur.h"
#include "common/peer_text.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace korvelin {

using namespace ui;

namespace {

constexpr int kAvatar = 120;
// Used for the ring as well, so its corners keep this radius while it grows.
constexpr qreal kAvatarRadius = 20;

// The caller's initial in the orange square; the pulse ring is drawn by the overlay behind it.
class InitialSquare : public QWidget {
public:
    explicit InitialSquare(QWidget *parent) : QWidget(parent) { setFixedSize(kAvatar, kAvatar); }
    void setInitial(const QString &initial)
    {
        _initial = initial;
        // The class is local to this file, so the dynamic property is how the letter can be read
        // from outside, through QObject::property().
        setProperty("initial", initial);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 2 px pen is centred on the outline, so one pixel of inset keeps the whole stroke
        // inside the widget.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setBrush(AppColors::withOpacity(AppColors::accentOrange, 0.15));
        p.setPen(QPen(AppColors::accentOrange, 2));
        p.drawRoundedRect(r, kAvatarRadius, kAvatarRadius);
        p.setFont(AppTheme::textStyle(48, QFont::Bold));
        p.setPen(AppColors::accentOrange);
        p.drawText(r, Qt::AlignCenter, _initial);
    }

private:
    QString _initial;
};

} // namespace

IncomingCallOverlay::IncomingCallOverlay(WebRtcService &service, Router *router, QWidget *parent)
    : QWidget(parent), _service(&service), _router(router), _pulseAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("IncomingCallOverlay"));
    _pulseAnimation->setStartValue(0.0);
    _pulseAnimation->setEndValue(1.0);
    _pulseAnimation->setDuration(1600);
    // Loops until stop() is called, which present() does when there is no call any more.
    _pulseAnimation->setLoopCount(-1);
    connect(_pulseAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _pulse = v.toReal();
        // Repaints only the area the ring can touch. At its widest it is 190 px plus the 2 px pen,
        // 192 in all, which leaves about 4 px on each side of the 200 px square; a larger ring
        // needs a larger area here.
        update(QRect(_avatar->geometry().center() - QPoint(100, 100), QSize(200, 200)));
    });

    auto *column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->setContentsMargins(24, 0, 24, 64);
    column->addStretch(3);
    _avatar = new InitialSquare(this);
    _avatar->setObjectName(QStringLiteral("IncomingCallAvatar"));
    // 35 is (190 - 120) / 2, the distance the widest ring reaches beyond the square on each side.
    column->addSpacing(35); // room for the ring around the square
    column->addWidget(_avatar, 0, Qt::AlignHCenter);
    column->addSpacing(35);
    _name = plainLabel(QString(), AppTheme::textStyle(28, QFont::Bold), AppColors::accentOrange, this);
    _name->setObjectName(QStringLiteral("IncomingCallName"));
    _name->setAlignment(Qt::AlignCenter);
    // Overrides the minimum the label would derive from its text, so a long name does not raise
    // the width the column asks for.
    _name->setMinimumWidth(1);
    column->addWidget(_name);
    _kind = plainLabel(QString(), AppTheme::textStyle(14), AppColors::textGrey, this);
    _kind->setObjectName(QStringLiteral("IncomingCallKind"));
    _kind->setAlignment(Qt::AlignCenter);
    column->addWidget(_kind);
    _reason = plainLabel(QString(), AppTheme::textStyle(15), AppColors::accentOrange, this);
    _reason->setObjectName(QStringLiteral("IncomingCallReason"));
    _reason->setAlignment(Qt::AlignCenter);
    _reason->setWordWrap(true);
    _reason->setMaximumWidth(360);
    _reason->setContentsMargins(14, 10, 14, 10);
    _reason->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 10px; }")
            .arg(AppColors::css(AppColors::accentOrange), AppColors::css(AppColors::surface),
                 AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.4))));
    column->addWidget(_reason, 0, Qt::AlignHCenter);
    column->addStretch(3);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(96);
    buttons->addStretch(1);
    const CallButton::Look look{.side = 72,
                                .radius = AppShape::controlRadius,
                                .filled = true,
                                .pressedScale = 0.9,
                                .iconSize = 32,
                                .labelGap = 10,
                                .raised = true};
    auto *decline =
        new CallButton(look, IconKind::callEnd, AppColors::alertRed, QStringLiteral("Ablehnen"), this);
    decline->setObjectName(QStringLiteral("IncomingCallDecline"));
    connect(decline, &QAbstractButton::clicked, this, &IncomingCallOverlay::decline);
    _accept = new CallButton(look, IconKind::phone, AppColors::onlineGreen, QStringLiteral("Annehmen"), this);
    _accept->setObjectName(QStringLiteral("IncomingCallAccept"));
    connect(_accept, &QAbstractButton::clicked, this, &IncomingCallOverlay::accept);
    buttons->addWidget(decline);
    buttons->addWidget(_accept);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The parent must not be null: it is used here, and its resizes reach eventFilter() through
    // this registration.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    hide();
    connect(&service, &WebRtcService::onIncomingCall, this, &IncomingCallOverlay::present);
    // An invitation that already rings is shown at once.
    if (service.pendingInvitation())
        present(service.pendingInvitation());
}

bool IncomingCallOverlay::pulsing() const
{
    return _pulseAnimation->state() == QAbstractAnimation::Running;
}

// Takes over the service's present invitation or its absence. The texts are filled again for each
// call, while the picture, the geometry and the pulse are set up only when the panel was not
// visible; a second invitation therefore changes the words without restarting the ring.
void IncomingCallOverlay::present(const std::optional<IncomingCall> &call)
{
    _call = call;
    if (!call) {
        _pulseAnimation->stop();
        hide();
        return;
    }
    const QString name = CallScreen::extractUsername(call->from);
    // The cast holds because the constructor puts nothing but an InitialSquare into _avatar.
    static_cast<InitialSquare *>(_avatar)->setInitial(name.isEmpty() ? QStringLiteral("?")
                                                                     : name.left(1).toUpper());
    // The 48 px are the column's two side margins of 24, so a parent 400 px wide leaves 352 for
    // the name. The floor of 40 applies to parents narrower than 88 px. The tooltip keeps the
    // uncut name.
    _name->setText(
        _name->fontMetrics().elidedText(name, Qt::ElideRight, std::max(40, parentWidget()->width() - 48)));
    _name->setToolTip(name);
    _kind->setText(call->isVideo ? QStringLiteral("Eingehender Videoanruf")
                                 : QStringLiteral("Eingehender Anruf"));
    // The caller's own words, wrapped at every layout: cut to what an invitation could ever show.
    _reason->setText(QStringLiteral("\u201E") + shownCut(call->reason) + QLatin1Char('"'));
    // Without this an empty reason would show as a framed pair of quotation marks.
    _reason->setVisible(!call->reason.isEmpty());
    // The button is reused from call to call, so its icon has to be set for voice calls too, or it
    // would keep the camera of an earlier video call.
    _accept->setFace(call->isVideo ? IconKind::videocam : IconKind::phone, QStringLiteral("Annehmen"),
                     AppColors::onlineGreen);
    if (!isVisible()) {
        // What lies behind, taken while the overlay is not part of the picture.
        QWidget *screen = parentWidget();
        _behind = gaussianBlur(screen->grab().toImage(), 8);
        setGeometry(screen->rect());
        QWidget::show();
        // Siblings made after the overlay would otherwise lie above it and take the clicks.
        raise();
        _pulseAnimation->start();
    }
    update();
}

void IncomingCallOverlay::accept()
{
    if (!_call || !_service)
        return;
    // A copy, because _call changes as soon as present() runs. Should that happen while
    // acceptCall() is being started, the route below must still describe the accepted call.
    const IncomingCall call = *_call;
    startDetached(_service->acceptCall(call.callId));
    if (_router)
        _router->push(QStringLiteral("/call"),
                      CallRouteArgs{call.from, true, call.isVideo, call.callId}.toExtra());
}

// Does nothing once the service is gone, since the QPointer is null by then.
void IncomingCallOverlay::decline()
{
    if (_call && _service)
        startDetached(_service->declineCall(_call->callId));
}

// Only watches: the base implementation returns false, so the parent still handles its own resize.
bool IncomingCallOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void IncomingCallOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is stretched to the present size, so a resize scales it instead of taking a new
    // one.
    if (!_behind.isNull())
        p.drawImage(QRectF(rect()), _behind);
    p.fillRect(rect(), AppColors::withOpacity(AppColors::pageBlack, 0.85));
    // The ring grows from 130 to 190 px while it fades out.
    const qreal side = 130 + 60 * _pulse;
    const QPointF centre = QRectF(_avatar->geometry()).center();
    p.setBrush(Qt::NoBrush);
    // At phase 0.5 the side is 160 px and the opacity 0.225; at 1 the ring is fully transparent,
    // so the jump back to 130 px is not seen.
    p.setPen(QPen(AppColors::withOpacity(AppColors::accentOrange, (1 - _pulse) * 0.45), 2));
    p.drawRoundedRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), kAvatarRadius,
                      kAvatarRadius);
}

} // namespace korvelin
