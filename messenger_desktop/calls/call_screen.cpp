/*
 * Shows one call as a stack of widgets laid over each other, with one member per piece of state
 * deciding which are visible. Signals of the service and clicks on the switches change those
 * members, then refresh() derives texts, faces and visibility from them and layoutLayers() places
 * the result. The widgets must exist before the first refresh(), and the service is followed only
 * from the event loop's next turn. The ended state starts a timer that calls the close callback.
 */
#include "calls/call_screen.h"

#include "calls/call_controls.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_service.h"

#include "chat/bubble_bodies.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvelin {

using namespace ui;

namespace {

// Gap in pixels between the controls and the bottom edge of the page.
constexpr int kControlsBottom = 32;

QLabel *label(const QString &name, const QString &text, const QFont &font, const QColor &color,
              QWidget *parent)
{
    QLabel *l = plainLabel(text, font, color, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The initials in a circle of `side` pixels, drawn in `color` on a faint fill of it.
void paintInitialsCircle(QLabel *avatar, const QString &initials, const QColor &color)
{
    const int side = avatar->width();
    // Drawn at twice the label's size with a matching ratio, so 120 pixels become a 240 pixel
    // pixmap that stays sharp on dense screens.
    QPixmap pm(side * 2, side * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 pixel pen reaches 1 pixel outside the ellipse; the inset of 1.5 keeps the ring from
    // being cut at the pixmap's edge.
    const QRectF r(1.5, 1.5, side - 3, side - 3);
    p.setBrush(AppColors::withOpacity(color, 0.15));
    p.setPen(QPen(color, 2));
    p.drawEllipse(r);
    p.setFont(AppTheme::textStyle(side * 0.36, QFont::Bold));
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, initials);
    // The painter has to let go of the pixmap before it is handed to the label.
    p.end();
    avatar->setPixmap(pm);
    // The initials and colour exist only as pixels after this, so they are also stored as
    // properties that can be read from the widget tree.
    avatar->setProperty("initials", initials);
    avatar->setProperty("color", color.name(QColor::HexArgb));
}

QLabel *initialsCircle(const QString &name, int side, QWidget *parent)
{
    auto *avatar = new QLabel(parent);
    avatar->setObjectName(name);
    // paintInitialsCircle() takes its diameter from the label's width, so the size must be fixed
    // before the first painting.
    avatar->setFixedSize(side, side);
    return avatar;
}

} // namespace

// Paints the latest picture it was given, covering its area: scaled by the same factor both ways
// until it fills the area, its middle shown, each pixel the picture's pixel under its centre (the
// fast transformation, which is what a picture of the call's size shows at the page's size).
class CallScreen::VideoView : public QWidget {
public:
    explicit VideoView(QWidget *parent) : QWidget(parent)
    {
        // It paints every pixel of its area, so a new picture does not repaint the page below.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void setFrame(const QImage &frame)
    {
        // QImage shares its pixels, so keeping the frame is cheap. Several frames arriving before
        // the next paint are merged by update(), and only the latest is drawn.
        _frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        // A picture covers the whole area; only without one is there black to show.
        if (_frame.isNull())
            p.fillRect(rect(), Qt::black);
        else if (!paintIntoRaster(p, event->region()))
            paintCover(p, QRectF(rect()), _frame);
    }

private:
    // The picture written straight into the image the painter paints on, when it paints on one
    // with pixels of the picture's kind (the window's backing store): each row of the picture is
    // scaled once and copied to the rows below that show the same row, which takes about half the
    // time of QPainter's scaling, every pixel looked up anew, at 15 pictures a second. Only the
    // parts of `region` (the view's coordinates) that the painter may paint are written. False,
    // having written nothing, where it cannot.
    bool paintIntoRaster(QPainter &p, const QRegion &region)
    {
        QPaintEngine *engine = p.paintEngine();
        // The copy loop moves whole 32-bit pixels, so any other picture format, or an engine that
        // does not draw into memory, is left to paintCover().
        if (!engine || engine->type() != QPaintEngine::Raster || _frame.format() != QImage::Format_RGB32)
            return false;
        QPaintDevice *device = engine->paintDevice();
        // The cast below is valid only because the device type says it is a QImage.
        if (!device || device->devType() != QInternal::Image)
            return false;
        auto &target = *static_cast<QImage *>(device);
        // A shared image would be copied by the first write, away from under the painter.
        if ((target.format() != QImage::Format_RGB32 &&
             target.format() != QImage::Format_ARGB32_Premultiplied) ||
            !target.isDetached())
            return false;
        const QTransform toDevice = p.deviceTransform();
        // Rows are copied downwards and columns looked up left to right, which fits only shifting
        // and positive scaling. A rotated or mirrored painter takes the slower path.
        if (toDevice.type() > QTransform::TxScale || toDevice.m11() <= 0 || toDevice.m22() <= 0)
            return false;
        // The view and what is to be painted of it, in the target's pixels; the picture covers all
        // of the view, also where it lies outside the target.
        const QRect area = toDevice.mapRect(QRectF(rect())).toAlignedRect();
        QRegion paint = toDevice.map(region) & area & target.rect();
        // Writing to the image bypasses the painter's clipping, so the system clip has to be
        // applied by hand. An empty one stands for no restriction.
        if (const QRegion clip = engine->systemClip(); !clip.isEmpty())
            paint &= clip;
        // With no pixel to write the job counts as done; returning false would start the slower
        // path for nothing.
        if (area.isEmpty() || paint.isEmpty())
            return true;

        const int w = _frame.width(), h = _frame.height();
        // The larger factor fills the area and the overhang is split evenly. A 640 by 480 picture
        // in a 400 by 800 area gets max(0.625, 1.667) = 1.667, so it is 1066.7 wide with left =
        // -333.3 and top = 0.
        const double scale = std::max(double(area.width()) / w, double(area.height()) / h);
        const double left = (area.width() - w * scale) / 2, top = (area.height() - h * scale) / 2;
        const auto sourceOf = [scale](int i, double offset, int size) {
            // Maps the centre of target pixel i back into the picture. In the example above,
            // column 0 gives (0.5 + 333.3) / 1.667, so column 200, and column 399 gives column
            // 439. The clamp catches rounding at the edges, which would otherwise read outside the
            // picture.
            return std::clamp(int(std::floor((i + 0.5 - offset) / scale)), 0, size - 1);
        };
        // Filled for the whole width of the area, not just the painted part, so each rectangle
        // below can index it by its offset.
        _columns.resize(size_t(area.width()));
        for (int x = 0; x < area.width(); ++x)
            _columns[size_t(x)] = sourceOf(x, left, w);
        uchar *bits = target.bits();
        const qsizetype stride = target.bytesPerLine();
        for (const QRect &r : paint) {
            const int x0 = r.left() - area.left(), count = r.width();
            const int *columns = _columns.data() + x0;
            // No picture row is -1, so the first line of every rectangle is really scaled.
            // Carrying the value over from another rectangle would copy pixels that this one has
            // not written.
            int shown = -1;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                auto *out = reinterpret_cast<quint32 *>(bits + y * stride) + r.left();
                const int row = sourceOf(y - area.top(), top, h);
                if (row == shown) {
                    // The line directly above, stride bytes back, already shows this picture row.
                    // At a scale of 1.667, target rows 0 and 1 both map to picture row 0, so row 1
                    // is a plain copy of 4 bytes per pixel.
                    std::memcpy(out, reinterpret_cast<const uchar *>(out) - stride, size_t(count) * 4);
                    continue;
                }
                const auto *in = reinterpret_cast<const quint32 *>(_frame.constScanLine(row));
                for (int x = 0; x < count; ++x)
                    out[x] = in[columns[x]] | 0xff000000u;
                shown = row;
            }
        }
        return true;
    }

    QImage _frame;
    // The picture's column under each column of the area, kept between paints.
    std::vector<int> _columns;
};

CallScreen::CallScreen(WebRtcService &service, CallRouteArgs args, std::function<void()> close,
                       QWidget *parent)
    : QWidget(parent), _service(&service), _args(std::move(args)), _close(std::move(close))
{
    setObjectName(QStringLiteral("CallScreen"));
    // Single shot: showState() starts it when the call ends, and the page then stays for 1.5
    // seconds before closing.
    _closeTimer.setSingleShot(true);
    _closeTimer.setInterval(1500);
    connect(&_closeTimer, &QTimer::timeout, this, [this] {
        if (_close)
            _close();
    });
    // Until the views are ready only the progress mark shows on the dark page.
    _progress = new LoadingSpinner(36, AppColors::accentOrange, this);
    _progress->setObjectName(QStringLiteral("CallProgress"));
    // refresh() uses the widgets without null checks, so build() has to run first. With the views
    // not yet ready, that first refresh leaves just the progress mark visible.
    build();
    refresh();

    // The video views are ready from the event loop's next turn; the page then places an outgoing
    // call (ignored by the service when the chat panel placed it already) and follows the service.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A turn of the event loop has passed since construction, so the service is checked
            // again. With the page as context object, Qt drops the queued call if the page is
            // destroyed first.
            if (!_service)
                return;
            _renderersReady = true;
            if (!_args.isIncoming) {
                // Nobody to call: nothing is placed, and the page goes.
                if (_args.peerJid.isEmpty()) {
                    // The callback may destroy the page, so the lambda returns straight after it
                    // without touching a member.
                    if (_close)
                        _close();
                    return;
                }
                // Placed before the listeners are set up; setupListeners() then reads the current
                // state, so a change made during this call is not lost.
                startDetached(_service->callPeer(_args.peerJid, _args.isVideo));
            }
            setupListeners();
            refresh();
        },
        Qt::QueuedConnection);
}

CallScreen::~CallScreen()
{
    // Cuts the timer and the service's signals while the members are still alive. The QObject base
    // would do so only after they were destroyed.
    _closeTimer.stop();
    for (const auto &c : std::as_const(_subscriptions))
        disconnect(c);
}

QString CallScreen::extractUsername(const QString &jid)
{
    // Cuts at the first '@': "alice@localhost" gives "alice". A text without one is returned
    // whole, and one that begins with it gives an empty name.
    const qsizetype at = jid.indexOf(QLatin1Char('@'));
    return at < 0 ? jid : jid.left(at);
}

QString CallScreen::initials(const QString &jid)
{
    if (jid.isEmpty())
        return QStringLiteral("?");
    // Two words before the '@' give two letters: "anna berg@localhost" becomes "AB", while
    // "alice@localhost" becomes "A". A double blank makes the second part empty and falls back to
    // the single letter.
    const QStringList parts = extractUsername(jid).split(QLatin1Char(' '));
    if (parts.size() >= 2 && !parts[0].isEmpty() && !parts[1].isEmpty())
        return (parts[0].left(1) + parts[1].left(1)).toUpper();
    return jid.left(1).toUpper();
}

QString CallScreen::formatDuration(std::chrono::milliseconds duration)
{
    // Fractions of a second are cut off. 65 s reads "01:05"; 3725 s has 62 minutes, of which 62 %
    // 60 = 2 are shown after the hour, giving "01:02:05".
    const qint64 total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString minSec = two((total / 60) % 60) + QLatin1Char(':') + two(total % 60);
    return total < 3600 ? minSec : two(total / 3600) + QLatin1Char(':') + minSec;
}

QString CallScreen::statusText() const
{
    switch (_callState) {
    case CallState::connected:
        return formatDuration(_callDuration);
    case CallState::connecting:
        return QStringLiteral("VERBINDE...");
    case CallState::ringing:
        return QStringLiteral("KLINGELT...");
    case CallState::ended:
        return QStringLiteral("ANRUF BEENDET");
    case CallState::idle:
        break;
    }
    return QStringLiteral("ANRUF AKTIV");
}

bool CallScreen::showsRemoteVideo() const
{
    // A stream is enough; no frame needs to have arrived. Until the first one the view paints
    // black in place of the placeholder.
    return _args.isVideo && _callState == CallState::connected && _remote;
}

void CallScreen::build()
{
    // The name is read from the route's arguments once, so it stays the same for the life of the
    // page.
    const QString name = extractUsername(_args.peerJid);

    _remoteView = new VideoView(this);
    _remoteView->setObjectName(QStringLiteral("CallRemoteVideo"));

    _placeholder = new QWidget(this);
    _placeholder->setObjectName(QStringLiteral("CallPlaceholder"));
    auto *column = new QVBoxLayout(_placeholder);
    column->setSpacing(14);
    column->addStretch(2);
    _avatar = initialsCircle(QStringLiteral("CallAvatar"), 120, _placeholder);
    column->addWidget(_avatar, 0, Qt::AlignHCenter);
    _name = label(QStringLiteral("CallPeerName"), name, AppTheme::textStyle(24, QFont::Bold),
                  AppColors::accentOrange, _placeholder);
    column->addWidget(_name);
    // Created empty; refresh() writes the text from statusText(), which for a connected call is
    // the running duration.
    _status = label(QStringLiteral("CallStatus"), QString(), AppTheme::textStyle(14, QFont::Normal, 2),
                    AppColors::textGrey, _placeholder);
    column->addWidget(_status);
    _held = label(QStringLiteral("CallHeld"), QStringLiteral("GEHALTEN"),
                  AppTheme::textStyle(13, QFont::Bold, 2), AppColors::signalYellow, _placeholder);
    column->addWidget(_held);
    column->addStretch(3);

    // The top bar: back, and the fixed quality mark while connected.
    _topBar = new QWidget(this);
    auto *bar = new QHBoxLayout(_topBar);
    bar->setContentsMargins(12, 10, 16, 10);
    auto *back = new QToolButton(_topBar);
    back->setObjectName(QStringLiteral("CallBackButton"));
    back->setToolTip(QStringLiteral("Zurück"));
    back->setAccessibleName(QStringLiteral("Zurück"));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setIcon(makeIcon(IconKind::arrowBack, AppColors::accentOrange, 24));
    back->setIconSize(QSize(24, 24));
    connect(back, &QToolButton::clicked, this, &CallScreen::onBack);
    bar->addWidget(back);
    bar->addStretch(1);
    _quality = new QWidget(_topBar);
    _quality->setObjectName(QStringLiteral("CallQualityMark"));
    auto *q = new QHBoxLayout(_quality);
    q->setContentsMargins(0, 0, 0, 0);
    q->setSpacing(6);
    auto *signal = new QLabel(_quality);
    signal->setPixmap(iconPixmap(IconKind::signalBars, AppColors::onlineGreen, 16, 2));
    q->addWidget(signal);
    q->addWidget(label(QStringLiteral("CallQuality"), QStringLiteral("GUT"),
                       AppTheme::textStyle(12, QFont::Bold, 1), AppColors::onlineGreen, _quality));
    bar->addWidget(_quality);

    // The controls: the video row (video calls only) over the row of microphone, speaker, hold and
    // hang-up. Each switch flips the page's own flag, then tells the service.
    _controls = new QWidget(this);
    _controls->setObjectName(QStringLiteral("CallControls"));
    auto *rows = new QVBoxLayout(_controls);
    rows->setSpacing(18);
    rows->setContentsMargins(0, 0, 0, 0);
    const CallButton::Look secondary{};
    // A switch: its face comes from refresh().
    const auto toggle = [this, &secondary](const char *name, bool &flag, void (WebRtcService::*set)(bool),
                                           QWidget *row) {
        auto *b = new CallButton(secondary, IconKind::mic, AppColors::accentOrange, QString(), row);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QAbstractButton::clicked, this, [this, &flag, set] {
            // The flag changes first, so the service and refresh() both see the new value. Without
            // a service the button still changes its face.
            flag = !flag;
            if (_service)
                (_service.data()->*set)(flag);
            refresh();
        });
        return b;
    };
    // The row is also built for voice calls and merely hidden there, because refresh() sets the
    // face of _video in either case.
    _videoRow = new QWidget(_controls);
    auto *upper = new QHBoxLayout(_videoRow);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(28);
    upper->addStretch(1);
    _video = toggle("CallVideoButton", _isVideoEnabled, &WebRtcService::setVideoEnabled, _videoRow);
    upper->addWidget(_video);
    auto *camera = new CallButton(secondary, IconKind::cameraSwitch, AppColors::accentOrange,
                                  QStringLiteral("WECHSELN"), _videoRow);
    camera->setObjectName(QStringLiteral("CallSwitchCameraButton"));
    connect(camera, &QAbstractButton::clicked, this, [this] {
        if (_service)
            _service->switchCamera();
    });
    upper->addWidget(camera);
    upper->addStretch(1);
    rows->addWidget(_videoRow);

    auto *lowerRow = new QWidget(_controls);
    auto *lower = new QHBoxLayout(lowerRow);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(28);
    lower->addStretch(1);
    // The flag means muted, so it is the opposite of the button's active look; refresh() negates
    // it when choosing the face. Hold works the same way.
    _mic = toggle("CallMicButton", _isMuted, &WebRtcService::setMicrophoneMuted, lowerRow);
    _speaker = toggle("CallSpeakerButton", _isSpeakerOn, &WebRtcService::setSpeakerEnabled, lowerRow);
    _hold = toggle("CallHoldButton", _isOnHold, &WebRtcService::setOnHold, lowerRow);
    CallButton::Look hangupLook{
        .side = 72, .filled = true, .pressedScale = 0.9, .darkenWhilePressed = true, .iconSize = 32};
    auto *hangup = new CallButton(hangupLook, IconKind::callEnd, AppColors::alertRed,
                                  QStringLiteral("BEENDEN"), lowerRow);
    hangup->setObjectName(QStringLiteral("CallHangupButton"));
    // Replaces the accessible name the constructor took from the label. setFace() would overwrite
    // it again, but it is not called for this button.
    hangup->setAccessibleName(QStringLiteral("Anruf beenden"));
    // Hanging up does not close the page itself. The ended state reported by the service leads to
    // the ended view and the timed close.
    connect(hangup, &QAbstractButton::clicked, this, [this] {
        if (_service)
            startDetached(_service->endCall());
    });
    // Aligned at the bottom, so the labels share one line although the hang-up face is 72 pixels
    // and the switches are 60.
    for (QWidget *w : {static_cast<QWidget *>(_mic), static_cast<QWidget *>(_speaker),
                       static_cast<QWidget *>(_hold), static_cast<QWidget *>(hangup)})
        lower->addWidget(w, 0, Qt::AlignBottom);
    lower->addStretch(1);
    rows->addWidget(lowerRow);

    // The veil while connecting or ringing: dark, and taps go through it.
    _veil = new QWidget(this);
    _veil->setObjectName(QStringLiteral("CallConnectingVeil"));
    // The veil lies above the top bar and the controls, so without this attribute hanging up while
    // connecting would be impossible.
    _veil->setAttribute(Qt::WA_TransparentForMouseEvents);
    _veil->setAttribute(Qt::WA_StyledBackground);
    _veil->setStyleSheet(QStringLiteral("background: rgba(0,0,0,90);"));

    // The incoming panel of a call not yet answered.
    _incoming = new QWidget(this);
    _incoming->setObjectName(QStringLiteral("CallIncomingPanel"));
    _incoming->setAttribute(Qt::WA_StyledBackground);
    // The name selector keeps the background to the panel itself; a bare rule would also apply to
    // the labels and buttons inside it.
    _incoming->setStyleSheet(
        QStringLiteral("#CallIncomingPanel { background: %1; }").arg(AppColors::css(AppColors::pageBlack)));
    auto *in = new QVBoxLayout(_incoming);
    in->setSpacing(14);
    in->addStretch(2);
    auto *inAvatar = initialsCircle(QStringLiteral("CallIncomingAvatar"), 120, _incoming);
    // Painted just once, as this avatar does not change with the hold state the way the one in
    // refresh() does.
    paintInitialsCircle(inAvatar, initials(_args.peerJid), AppColors::onlineGreen);
    in->addWidget(inAvatar, 0, Qt::AlignHCenter);
    in->addWidget(label(QStringLiteral("CallIncomingName"), name, AppTheme::textStyle(24, QFont::Bold),
                        AppColors::onlineGreen, _incoming));
    in->addWidget(label(QStringLiteral("CallIncomingKind"),
                        _args.isVideo ? QStringLiteral("EINGEHENDER VIDEOANRUF")
                                      : QStringLiteral("EINGEHENDER SPRACHANRUF"),
                        AppTheme::textStyle(13, QFont::Normal, 2), AppColors::textGrey, _incoming));
    in->addStretch(3);
    auto *answerRow = new QHBoxLayout;
    answerRow->setSpacing(96);
    answerRow->addStretch(1);
    const CallButton::Look action{.side = 72, .filled = true, .pressedScale = 0.9, .iconSize = 32};
    auto *decline =
        new CallButton(action, IconKind::callEnd, AppColors::alertRed, QStringLiteral("ABLEHNEN"), _incoming);
    decline->setObjectName(QStringLiteral("CallDeclineButton"));
    connect(decline, &QAbstractButton::clicked, this, [this] {
        // A route without a call id passes an empty string on; accepting does the same.
        if (_service)
            startDetached(_service->declineCall(_args.callId.value_or(QString())));
    });
    auto *accept = new CallButton(action, _args.isVideo ? IconKind::videocam : IconKind::phone,
                                  AppColors::onlineGreen, QStringLiteral("ANNEHMEN"), _incoming);
    accept->setObjectName(QStringLiteral("CallAcceptButton"));
    connect(accept, &QAbstractButton::clicked, this, [this] {
        if (_service)
            startDetached(_service->acceptCall(_args.callId.value_or(QString())));
    });
    answerRow->addWidget(decline);
    answerRow->addWidget(accept);
    answerRow->addStretch(1);
    in->addLayout(answerRow);
    in->addSpacing(64);

    // The safety words above the controls.
    _safety = new QWidget(this);
    _safety->setObjectName(QStringLiteral("CallSafetyBox"));
    _safety->setAttribute(Qt::WA_StyledBackground);
    _safety->setStyleSheet(
        QStringLiteral("#CallSafetyBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(AppColors::css(AppColors::withOpacity(AppColors::surface, 0.92)),
                 AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.4))));
    auto *box = new QVBoxLayout(_safety);
    box->setContentsMargins(18, 12, 18, 12);
    box->setSpacing(6);
    _words = label(QStringLiteral("CallSafetyWords"), QString(), AppTheme::textStyle(16, QFont::Bold, 1),
                   AppColors::accentOrange, _safety);
    box->addWidget(_words);
    auto *hint = label(QStringLiteral("CallSafetyHint"),
                       QStringLiteral("Einmal laut vergleichen — hört ihr dasselbe, hört niemand mit."),
                       AppTheme::textStyle(11), AppColors::textGrey, _safety);
    // Wrapping makes the box's height depend on its width, which is why layoutLayers() asks for
    // heightForWidth().
    hint->setWordWrap(true);
    box->addWidget(hint);

    // The ended view: covers the page, takes its taps, fades in.
    _ended = new QWidget(this);
    _ended->setObjectName(QStringLiteral("CallEndedView"));
    _ended->setAttribute(Qt::WA_StyledBackground);
    _ended->setStyleSheet(
        QStringLiteral("#CallEndedView { background: %1; }").arg(AppColors::css(AppColors::pageBlack)));
    auto *end = new QVBoxLayout(_ended);
    end->addStretch(1);
    auto *endIcon = new QLabel(_ended);
    endIcon->setPixmap(iconPixmap(IconKind::callEnd, AppColors::alertRed, 56, 2));
    end->addWidget(endIcon, 0, Qt::AlignHCenter);
    end->addSpacing(12);
    end->addWidget(label(QStringLiteral("CallEndedLabel"), QStringLiteral("ANRUF BEENDET"),
                         AppTheme::textStyle(18, QFont::Bold, 2), AppColors::alertRed, _ended));
    end->addStretch(1);
    auto *fade = new QGraphicsOpacityEffect(_ended);
    // Starts opaque, so the ended view is visible even when it is shown without the fade, as for a
    // call that had ended before the page listened.
    fade->setOpacity(1);
    _ended->setGraphicsEffect(fade);
    _endedFade = new QPropertyAnimation(fade, "opacity", this);
    _endedFade->setDuration(350);
    _endedFade->setEasingCurve(QEasingCurve::OutCubic);
    _endedFade->setStartValue(0.0);
    _endedFade->setEndValue(1.0);
}

void CallScreen::setupListeners()
{
    // Dropping the old connections first means a repeated call cannot leave a signal connected
    // twice.
    for (const auto &c : std::as_const(_subscriptions))
        disconnect(c);
    _subscriptions.clear();
    // The state is taken over directly, so for a call already over showState() finds no change: it
    // starts the close timer but skips the fade.
    _callState = _service->callState();
    _safetyWords = _service->safetyWords();
    if (_callState == CallState::ended)
        showState(CallState::ended);
    // The peer's media may have come before the page (an accepted call's first track).
    followRemote(_service->remoteStream());
    _subscriptions
        << connect(_service.data(), &WebRtcService::onCallStateChanged, this, &CallScreen::showState)
        << connect(_service.data(), &WebRtcService::onRemoteStream, this, &CallScreen::followRemote)
        << connect(_service.data(), &WebRtcService::onCallDuration, this,
                   [this](std::chrono::milliseconds d) {
                       _callDuration = d;
                       refresh();
                   })
        << connect(_service.data(), &WebRtcService::onSafetyWords, this, [this](const QStringList &words) {
               _safetyWords = words;
               refresh();
           });
}

// Takes over a new call state. Ended starts the fade on the first report and the close timer on
// every one; while that timer runs, any other state is dropped, so a new call cannot replace the
// ended view shortly before the page closes.
void CallScreen::showState(CallState state)
{
    if (state == CallState::ended) {
        if (_callState != CallState::ended)
            _endedFade->start();
        // Starting a running timer restarts it, so a repeated ended report gives another full 1.5
        // seconds.
        _closeTimer.start();
    } else if (_callState == CallState::ended && _closeTimer.isActive()) {
        // The ended view stays until the page closes.
        return;
    }
    _callState = state;
    refresh();
}

void CallScreen::followRemote(RemoteStream *stream)
{
    // Without this the former stream would go on painting over the new one, and receiving the same
    // stream twice would deliver each frame twice.
    if (_remote)
        disconnect(_remote.data(), nullptr, this, nullptr);
    _remote = stream;
    // The last frame fills the view without waiting for the next one. With no stream the empty
    // image turns it black, so no old picture remains.
    _remoteFrame = stream ? stream->lastFrame() : QImage();
    _remoteView->setFrame(_remoteFrame);
    if (stream)
        connect(stream, &RemoteStream::videoFrame, this, [this](const QImage &frame) {
            // A frame repaints just the view. Running refresh() here would redo every text, face
            // and position many times a second.
            _remoteFrame = frame;
            _remoteView->setFrame(frame);
        });
    refresh();
}

// Derives the whole page from the members and changes none of the call state itself, so it can be
// called after any change and in any order. New state belongs in a member that is read here.
void CallScreen::refresh()
{
    const bool ready = _renderersReady;
    const bool connected = _callState == CallState::connected;
    _progress->setVisible(!ready);

    // Exactly one of the remote picture and the placeholder is visible once the page is ready, and
    // neither before that.
    const bool video = ready && showsRemoteVideo();
    _remoteView->setVisible(video);
    _placeholder->setVisible(ready && !video);
    // Repainted on each refresh because holding the call turns the circle yellow.
    paintInitialsCircle(_avatar, initials(_args.peerJid),
                        _isOnHold ? AppColors::signalYellow : AppColors::accentOrange);
    _status->setText(statusText());
    _held->setVisible(_isOnHold && connected);

    _topBar->setVisible(ready);
    _quality->setVisible(connected);
    _controls->setVisible(ready && (connected || _callState == CallState::connecting));
    _videoRow->setVisible(_args.isVideo);
    _veil->setVisible(ready && (_callState == CallState::connecting || _callState == CallState::ringing));
    // Shown while an incoming call is still idle; as soon as the service reports another state,
    // the panel gives way to the veil or the controls.
    _incoming->setVisible(ready && _args.isIncoming && _callState == CallState::idle);
    _words->setText(_safetyWords.join(QStringLiteral("  ·  ")));
    // An empty list keeps the box hidden, so a connected call without words shows no empty frame.
    _safety->setVisible(ready && connected && !_safetyWords.isEmpty());
    _ended->setVisible(ready && _callState == CallState::ended);

    // An inactive switch is drawn in grey whatever its accent. A muted microphone, for example,
    // shows micOff, "STUMM" and grey.
    const auto face = [](CallButton *b, bool active, IconKind on, IconKind off, const char *onText,
                         const char *offText, const QColor &accent) {
        b->setFace(active ? on : off, QString::fromUtf8(active ? onText : offText),
                   active ? accent : AppColors::textGrey);
    };
    face(_mic, !_isMuted, IconKind::mic, IconKind::micOff, "MIKRO", "STUMM", AppColors::accentOrange);
    face(_speaker, _isSpeakerOn, IconKind::volumeUp, IconKind::volumeOff, "LAUTSPRECHER", "OHNE LSP.",
         AppColors::accentOrange);
    face(_hold, !_isOnHold, IconKind::hold, IconKind::play, "HALTEN", "FORTS.", AppColors::signalYellow);
    face(_video, _isVideoEnabled, IconKind::videocam, IconKind::videocamOff, "VIDEO", "VIDEO AUS",
         AppColors::accentOrange);
    // Comes last because the safety words and labels set above change the size hints used for
    // placing.
    layoutLayers();
}

void CallScreen::layoutLayers()
{
    const QRect all = rect();
    _progress->move(all.center() - QPoint(_progress->width() / 2, _progress->height() / 2));
    _remoteView->setGeometry(all);
    _placeholder->setGeometry(all);
    _topBar->setGeometry(0, 0, width(), _topBar->sizeHint().height());
    const int controlsHeight = _controls->sizeHint().height();
    // Placed up from the bottom edge: a page 800 high with controls of 200 puts them at 800 - 32 -
    // 200 = 568. The safety box sits 20 pixels above, so its lower edge is at 548.
    _controls->setGeometry(0, height() - kControlsBottom - controlsHeight, width(), controlsHeight);
    _veil->setGeometry(all);
    _incoming->setGeometry(all);
    const QSize box = _safety->sizeHint();
    // At least 360 wide, but with 16 pixels free on both sides: a 390 pixel page gives min(358,
    // 360) = 358, while a 1000 pixel page with a hint of 300 gives 360.
    const int boxWidth = std::min(width() - 32, std::max(box.width(), 360));
    // heightForWidth() is negative for a layout whose height does not depend on its width; the
    // plain size hint serves then.
    const int boxHeight =
        _safety->heightForWidth(boxWidth) > 0 ? _safety->heightForWidth(boxWidth) : box.height();
    _safety->setGeometry((width() - boxWidth) / 2, _controls->y() - 20 - boxHeight, boxWidth, boxHeight);
    _ended->setGeometry(all);
    // Bottom to top, as the layers lie.
    for (QWidget *w : {static_cast<QWidget *>(_remoteView), _placeholder, _topBar, _controls, _veil,
                       _incoming, _safety, _ended, _progress})
        w->raise();
}

void CallScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size changes no state, so positions are redone without a full refresh().
    layoutLayers();
}

void CallScreen::paintEvent(QPaintEvent *)
{
    // The dark ground behind the layers; it is what surrounds the progress mark before the page is
    // ready.
    QPainter(this).fillRect(rect(), AppColors::pageBlack);
}

void CallScreen::onBack()
{
    // Leaving a connected or connecting call also asks the service to end it. The request is not
    // awaited, so the page closes at once.
    if (_service && (_callState == CallState::connected || _callState == CallState::connecting))
        startDetached(_service->endCall());
    // Kept as the last step, since the callback may destroy the page.
    if (_close)
        _close();
}

} // namespace korvelin
