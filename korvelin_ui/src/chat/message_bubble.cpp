/*
 * Shows one chat message as a row with a bubble and runs what happens to it over time and under
 * the pointer: the vapor countdown, the recall link, the after-read report, the long press and the
 * action dialog. The constructor makes the lasting outer widgets, a swipe wrapper around a tinted
 * row, and rebuild() replaces everything inside the row when the parameters or the dissolved state
 * change. The timers start with the first show, not with construction. The row and frame ask the
 * bubble for their colours and corners while painting, so a change of those needs only an
 * update(). Callbacks are copied out of the parameters before they are called, so a receiver that
 * calls setParams() does not destroy the running function.
 */
#include "chat/message_bubble.h"

#include "chat/chat_glyphs.h"
#include "chat/message_text.h"
#include "chat/reaction_row.h"
#include "chat/reply_preview.h"
#include "common/glass_dialog.h"
#include "common/peer_text.h"
#include "common/plain_label.h"
#include "common/shape_shadow.h"
#include "model/json_qt.h"
#include "model/message_body.h"
#include "theme/app_theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

namespace {

const QColor vaporOwnFill = QColor::fromRgba(0xFF0A2630);
const QColor ownTimeColor = QColor::fromRgba(0xFFFF9500);

QColor blend(const QColor &over, qreal opacity, const QColor &under)
{
    return QColor::fromRgbF(static_cast<float>(over.redF() * opacity + under.redF() * (1 - opacity)),
                            static_cast<float>(over.greenF() * opacity + under.greenF() * (1 - opacity)),
                            static_cast<float>(over.blueF() * opacity + under.blueF() * (1 - opacity)));
}


QFont italic(QFont font)
{
    font.setItalic(true);
    return font;
}

// The row: paints the selection or highlight tint and keeps the bubble within 65 % of its width.
class BubbleRow : public QWidget {
public:
    BubbleRow(MessageBubble *bubble, QWidget *parent) : QWidget(parent), _bubble(bubble) {}
    // Set by rebuild() to the new column. resizeEvent() writes through it, so it has to be
    // replaced in the same step that deletes the old column.
    QWidget *column = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor c = _bubble->rowBackground();
        if (c.alpha() == 0)
            return;
        QPainter p(this);
        p.fillRect(rect(), c);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // A row of 400 px allows a bubble of 260 px. The lower limit of 40 px takes over below
        // about 62 px, for instance while the row has no real width yet.
        if (column)
            column->setMaximumWidth(std::max(40, static_cast<int>(width() * 0.65)));
    }

private:
    MessageBubble *_bubble;
};

// The frame and, below it, the reaction row lying over its lower edge.
class BubbleColumn : public QWidget {
public:
    using QWidget::QWidget;
    QWidget *frame = nullptr;
    // Stays null for a message without reactions, and place() then does nothing.
    QWidget *reactions = nullptr;
    bool outgoing = false;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
    bool event(QEvent *event) override
    {
        // The base class handles the request first, so the frame already has its new geometry when
        // place() reads it. Reactions can change their size without the column being resized,
        // which is why resizeEvent() alone is not enough.
        const bool done = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest)
            place();
        return done;
    }

private:
    // Positions the reaction row by hand, outside the layout, so that it can overlap the frame.
    // bottom() is the last row inside the frame, hence the + 1: a frame 100 px high gives 99 + 1 +
    // 10 = 110, and a reaction row 24 px high starts at 86, covering the frame's last 14 px. In a
    // column 300 px wide a row may take 284 px; one of 60 px starts at 8 for the peer and at 232
    // for own messages.
    void place()
    {
        if (!frame || !reactions)
            return;
        const int width = std::max(0, this->width() - 16);
        const int w = std::min(reactions->sizeHint().width(), width);
        const int h = reactions->hasHeightForWidth() ? reactions->heightForWidth(w) : reactions->sizeHint().height();
        const int bottom = frame->geometry().bottom() + 1 + 10;
        const int x = outgoing ? this->width() - 8 - w : 8;
        reactions->setGeometry(x, bottom - h, w, h);
        reactions->raise();
    }
};

CornerRadii frameCorners(const MessageBubble &bubble)
{
    const auto r = bubble.cornerRadii();
    return {r[0], r[1], r[2], r[3]};
}

// The bubble's own surface: fill, 1 px outline and the corners of its place in the group.
class BubbleFrame : public QWidget {
public:
    BubbleFrame(MessageBubble *bubble, QWidget *parent) : QWidget(parent), _bubble(bubble) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the path is moved in by half a pixel; otherwise
        // half of the outline would fall outside the widget and be clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath path = ShapeShadowEffect::outline(box, frameCorners(*_bubble), true);
        p.fillPath(path, _bubble->fillColor());
        p.setPen(QPen(_bubble->outlineColor(), 1));
        p.drawPath(path);
    }
    // Presses the children leave are the bubble's: a long-press handler around it never sees them.
    void mousePressEvent(QMouseEvent *event) override
    {
        // Other buttons are ignored, so Qt passes them on to the parent widgets.
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            event->ignore();
    }

private:
    MessageBubble *_bubble;
};

// A fixed 13 px mark. With glow, a copy 1.5 px larger on each side is painted first at 35 %
// opacity, and the sharp glyph lies on top of it.
class StatusMark : public QWidget {
public:
    StatusMark(ChatGlyph glyph, QColor color, bool glow, QWidget *parent)
        : QWidget(parent), _glyph(glyph), _color(std::move(color)), _glow(glow)
    {
        setFixedSize(13, 13);
        // Presses on the mark go to the widget beneath it, so a long press can start there too.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (_glow) {
            p.setOpacity(0.35);
            paintChatGlyph(p, QRectF(rect()).adjusted(-1.5, -1.5, 1.5, 1.5), _glyph, _color);
            p.setOpacity(1);
        }
        paintChatGlyph(p, QRectF(rect()), _glyph, _color);
    }

private:
    ChatGlyph _glyph;
    QColor _color;
    bool _glow;
};

class ChipFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::withOpacity(AppColors::infoCyan, 0.4), 1));
        p.setBrush(AppColors::withOpacity(AppColors::infoCyan, 0.1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppShape::chipRadius, AppShape::chipRadius);
    }
};

class RoundedBox : public QWidget {
public:
    RoundedBox(QColor fill, qreal radius, QWidget *parent = nullptr)
        : QWidget(parent), _fill(std::move(fill)), _radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_fill);
        p.drawRoundedRect(QRectF(rect()), _radius, _radius);
    }

private:
    QColor _fill;
    qreal _radius;
};

} // namespace

// ---- Texts --------------------------------------------------------------------------------------

QString MessageBubble::formatVaporTimer(std::optional<int> seconds)
{
    // Missing, zero and negative values share this text; -1 is the value reportVaporRead() takes
    // as "after reading".
    if (!seconds || *seconds <= 0)
        return QStringLiteral("nach Lesen");
    const int s = *seconds;
    // The larger units are cut, not rounded: 59 gives "59s", 90 gives "1m", 3599 gives "59m" and
    // 5400 gives "1h".
    if (s < 60)
        return QString::number(s) + QLatin1Char('s');
    if (s < 3600)
        return QString::number(s / 60) + QLatin1Char('m');
    return QString::number(s / 3600) + QLatin1Char('h');
}

// Minutes are not carried into hours: 125 gives "2:05" and 3600 gives "60:00". Negative values
// show as "0:00".
QString MessageBubble::formatRemaining(int seconds)
{
    const int s = std::max(0, seconds);
    return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString MessageBubble::formatTime(Timestamp timestamp)
{
    const auto f = timestamp.toLocal().fields();
    return QStringLiteral("%1:%2").arg(f.hour, 2, 10, QLatin1Char('0')).arg(f.minute, 2, 10, QLatin1Char('0'));
}

QString MessageBubble::displayText(const Message &message)
{
    // A vapor message whose payload cannot be read falls through to the cases below and may end
    // with its raw body. Likewise an image or file whose body is no JSON object shows that body;
    // an object without a file name gives "Bild" or "Datei".
    if (message.isVapor()) {
        if (const auto payload = message.vaporPayload())
            return QStringLiteral("💨 ") + json::qstringMember(*payload, "text").value_or(QString());
    }
    const auto object = body::parseObject(message.body());
    if (message.type() == MessageType::image && object)
        return QStringLiteral("📷 ") + json::qstringMember(*object, "fileName").value_or(QStringLiteral("Bild"));
    if (message.type() == MessageType::audio)
        return QStringLiteral("🎤 Sprachnachricht");
    if (message.type() == MessageType::file && object)
        return QStringLiteral("📎 ") + json::qstringMember(*object, "fileName").value_or(QStringLiteral("Datei"));
    return message.body();
}

// ---- Construction -------------------------------------------------------------------------------

MessageBubble::MessageBubble(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _countdownTicker(new QTimer(this)), _recallTicker(new QTimer(this)),
      _rowFade(new QVariantAnimation(this)), _longPress(new QTimer(this))
{
    connect(_countdownTicker, &QTimer::timeout, this, &MessageBubble::vaporTick);
    connect(_recallTicker, &QTimer::timeout, this, &MessageBubble::recallTick);
    _longPress->setSingleShot(true);
    connect(_longPress, &QTimer::timeout, this, &MessageBubble::longPressed);
    _rowFade->setDuration(300);
    connect(_rowFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _rowColor = v.value<QColor>();
        if (_row)
            _row->update();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *row = new BubbleRow(this, nullptr);
    _row = row;
    _swipe = new SwipeToReply(row, {}, false, _params.haptics, this);
    layout->addWidget(_swipe);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _swipe->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _rowColor = QColor(0, 0, 0, 0);
    // A new bubble must not fade into its tint. animateRow() is called only to work out the end
    // colour; the fade is then stopped and its end taken over at once.
    animateRow();
    _rowFade->stop();
    _rowColor = _rowFade->endValue().value<QColor>();
    if (_params.jumpKey)
        _params.jumpKey->attach(this);
    // Comes last because it fills _row and configures _swipe, which must exist by then.
    rebuild();
}

MessageBubble::~MessageBubble()
{
    // The dialog is a child of the window, not of the bubble, so it would otherwise stay open
    // after the bubble is gone.
    if (_dialog)
        _dialog->close();
    if (_params.jumpKey)
        _params.jumpKey->detach(this);
}

const Clock &MessageBubble::clock() const
{
    return _params.clock ? *_params.clock : SystemClock::instance();
}

void MessageBubble::setParams(Params params)
{
    // Compared before _params is overwritten further down; afterwards both ids would be the same.
    const bool otherMessage = params.message.id() != _params.message.id();
    // The key moves with the parameters: the old one lets go of this bubble before the new one
    // takes it. An unchanged key is left attached.
    if (params.jumpKey != _params.jumpKey) {
        if (_params.jumpKey)
            _params.jumpKey->detach(this);
        if (params.jumpKey)
            params.jumpKey->attach(this);
    }
    _params = std::move(params);
    // Before the first show no timer has been started, and firstShow() will read the new
    // parameters itself.
    if (_shownOnce) {
        if (otherMessage) {
            _countdownTicker->stop();
            _countdownStart.reset();
            // Has to be cleared before initVaporTimer(), which returns at once for a dissolved
            // bubble. Without it, the new message would inherit the end of the previous one.
            _dissolved = false;
            _countdown.clear();
            initVaporTimer();
            _recallTicker->stop();
            initRecallTimer();
        } else if (_params.message.isVapor() && _params.message.metadataFlag("vaporExpired")) {
            // The engine marked it expired: dissolve now, whatever the display countdown says.
            _countdownTicker->stop();
            _countdown.clear();
            _dissolved = true;
        } else if (!_countdownStart && !_dissolved) {
            // Reached when no countdown has begun for this message, for example because its timer
            // value arrived only now. A running countdown is left alone, so an ordinary update
            // such as a new status does not start it again.
            initVaporTimer();
        }
    }
    animateRow();
    rebuild();
}

// Margins and corners are all that depends on the place in the group, so this avoids rebuild() and
// leaves the child widgets, with any selected text or playback, as they are.
void MessageBubble::setGroupPlace(bool firstInGroup, bool lastInGroup)
{
    if (firstInGroup == _params.firstInGroup && lastInGroup == _params.lastInGroup)
        return;
    _params.firstInGroup = firstInGroup;
    _params.lastInGroup = lastInGroup;
    if (QLayout *layout = _row->layout())
        layout->setContentsMargins(rowMargins());
    // The frame paints its corners, and its shadow follows them.
    if (_frame)
        _frame->update();
}

void MessageBubble::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the row becomes visible again; the timers must be set up
    // only once.
    if (!_shownOnce)
        firstShow();
}

void MessageBubble::firstShow()
{
    _shownOnce = true;
    const bool wasDissolved = _dissolved;
    initVaporTimer();
    initRecallTimer();
    // The constructor built the bubble before any countdown existed, so its label is hidden and
    // its body is the undissolved one. Setting the label's text would not make it visible;
    // building again does.
    if (wasDissolved != _dissolved || !_countdown.isEmpty())
        rebuild();
    refreshRecallLink();
    reportVaporRead();
}

// ---- Rules --------------------------------------------------------------------------------------

bool MessageBubble::isCountdownRunning() const
{
    return _countdownTicker->isActive();
}

bool MessageBubble::isRecallTickerRunning() const
{
    return _recallTicker->isActive();
}

// Measured on the wall clock from the message's timestamp and cut to whole seconds: 59.9 s count
// as 59. A timestamp ahead of the local clock gives zero or a negative number, which
// isWithinRecallWindow() takes as inside the window.
qint64 MessageBubble::recallElapsedSeconds() const
{
    const qint64 micros = clock().now().micros() - _params.message.timestamp().micros();
    return micros / 1000000;
}

bool MessageBubble::isWithinRecallWindow() const
{
    // The end is exclusive: with a window of 120 s, second 119 is still inside and second 120 is
    // not.
    return _params.isOutgoing && _params.recallEnabled && recallElapsedSeconds() < _params.recallWindowSeconds;
}

bool MessageBubble::canRecallNow() const
{
    return _params.isOutgoing && _params.canRecall && _params.canRecall();
}

// Read by refreshSwipe() in each rebuild(), so a bubble loses its swipe in the same step that
// shows it as dissolved.
bool MessageBubble::swipeAllowed() const
{
    return !_params.selectionMode && !_params.message.metadataFlag("vaporExpired") && !_dissolved
           && !_params.message.reactionPayload();
}

QColor MessageBubble::fillColor() const
{
    const Message &m = _params.message;
    // Asked before isVapor(), because an expired message can still be a vapor message. Only the
    // message's own flag counts here: a bubble dissolved by its display countdown keeps the vapor
    // fill until that flag arrives.
    if (m.metadataFlag("vaporExpired"))
        return AppColors::withOpacity(AppColors::lineGrey, 0.3);
    if (m.isVapor())
        return _params.isOutgoing ? vaporOwnFill : AppColors::surface;
    if (_params.isOutgoing)
        return blend(AppColors::accentOrange, 0.16, AppColors::surface);
    return AppColors::surface;
}

QColor MessageBubble::outlineColor() const
{
    if (_params.message.isVapor())
        return AppColors::withOpacity(AppColors::infoCyan, 0.4);
    if (_params.isOutgoing)
        return AppColors::withOpacity(AppColors::accentOrange, 0.35);
    return AppColors::lineGrey;
}

std::array<qreal, 4> MessageBubble::cornerRadii() const
{
    std::array<qreal, 4> r{16, 16, 16, 16};
    // The last bubble of a group gets one tight corner, at index 2 for own messages and 3 for the
    // peer's. An own last bubble has {16, 16, 4, 16}. frameCorners() passes the four values on in
    // this order, for the fill as well as the shadow.
    if (_params.lastInGroup)
        r[_params.isOutgoing ? 2 : 3] = 4;
    return r;
}

QMargins MessageBubble::rowMargins() const
{
    // The margins of neighbouring rows add up: 1 + 1 = 2 px inside a group, 4 + 4 = 8 px between
    // two groups.
    return {8, _params.firstInGroup ? 4 : 1, 8, _params.lastInGroup ? 4 : 1};
}

int MessageBubble::bottomPadding() const
{
    // The larger value keeps the time row clear of the reactions, which BubbleColumn lays over the
    // frame's lower edge.
    return _params.message.reactions().isEmpty() ? 6 : 16;
}

std::optional<ChatGlyph> MessageBubble::statusGlyph() const
{
    if (!_params.isOutgoing)
        return std::nullopt;
    switch (_params.message.status()) {
    case MessageStatus::sending:
        return ChatGlyph::clock;
    case MessageStatus::sent:
        return ChatGlyph::check;
    case MessageStatus::delivered:
    case MessageStatus::read:
        // Delivered and read share the glyph; statusColor() and the glow set in
        // buildFrameContent() tell them apart.
        return ChatGlyph::doubleCheck;
    }
    return std::nullopt;
}

QColor MessageBubble::statusColor() const
{
    switch (_params.message.status()) {
    case MessageStatus::delivered:
        return AppColors::onlineGreen;
    case MessageStatus::read:
        return AppColors::infoCyan;
    default:
        return AppColors::textGrey;
    }
}

// Joins the parts a screen reader speaks, for example "Nachricht von dir, Hallo, um 09:05,
// gelesen". An empty text is left out, and the status is added for own messages only. Without a
// peer name the sender is the JID's part before "@".
QString MessageBubble::semanticsLabel() const
{
    const Message &m = _params.message;
    QStringList parts;
    QString who;
    if (_params.isOutgoing)
        who = QStringLiteral("dir");
    else if (!_params.peerName.isEmpty())
        who = _params.peerName;
    else
        who = m.fromJid().section(QLatin1Char('@'), 0, 0);
    parts << QStringLiteral("Nachricht von ") + who;
    // A dissolved text must not live on in the accessible name, so the fixed notice takes its
    // place.
    const QString text = _dissolved ? QStringLiteral("Nachricht aufgelöst") : displayText(m);
    if (!text.isEmpty())
        parts << text;
    parts << QStringLiteral("um ") + formatTime(m.timestamp());
    if (_params.isOutgoing) {
        switch (m.status()) {
        case MessageStatus::sending:
            parts << QStringLiteral("wird gesendet");
            break;
        case MessageStatus::sent:
            parts << QStringLiteral("gesendet");
            break;
        case MessageStatus::delivered:
            parts << QStringLiteral("zugestellt");
            break;
        case MessageStatus::read:
            parts << QStringLiteral("gelesen");
            break;
        }
    }
    return parts.join(QStringLiteral(", "));
}

// ---- Countdown, recall, after-read ----------------------------------------------------------------

void MessageBubble::initVaporTimer()
{
    const Message &m = _params.message;
    // Returning for a dissolved bubble keeps an ended countdown from starting over.
    if (!m.isVapor() || _dissolved)
        return;
    if (m.metadataFlag("vaporExpired")) {
        _dissolved = true;
        return;
    }
    const auto seconds = m.vaporTimerSeconds();
    // An after-read message has no running time: the countdown text stays empty and its label
    // hidden.
    if (!seconds || *seconds <= 0)
        return;
    _countdownFull = *seconds;
    // Set even when the caller keeps the countdown, because vaporTick() stops the ticker if no
    // start is recorded.
    _countdownStart = clock().elapsed();
    _countdownTicker->stop();
    // A countdown kept by the caller may have run before this bubble: it goes on from there, and
    // one that has ended meanwhile is reported as ended (after this call: the caller may be
    // drawing).
    if (!updateCountdown()) {
        _countdownTicker->start(tickInterval);
        return;
    }
    // With the bubble as context object, Qt drops the posted call if the bubble is deleted first.
    // The callback is fetched when the call runs, so it is the one from the latest parameters.
    QTimer::singleShot(0, this, [this] {
        const auto expired = _params.onVaporExpired;
        if (expired)
            expired();
    });
}

std::chrono::milliseconds MessageBubble::countdownRun() const
{
    // A run time supplied by the caller wins over the bubble's own start, so a bubble made anew
    // does not begin from the full time again. If the caller has none, the own start is used and
    // must be set.
    if (_params.vaporCountdown)
        if (const auto run = _params.vaporCountdown())
            return *run;
    // Counted on the monotonic clock, so a late or skipped tick never stretches the countdown.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().elapsed() - *_countdownStart);
}

// Returns true once the time is up. The caller then has to call rebuild() or be followed by one,
// since only the state changes here and not the body.
bool MessageBubble::updateCountdown()
{
    // Elapsed time is cut to whole seconds: for 30 s, a run of 1.9 s leaves 29, and the end comes
    // when the run reaches 30.0 s. An overlong run gives a negative remainder, which also counts
    // as ended.
    const qint64 remaining = _countdownFull - std::chrono::duration_cast<std::chrono::seconds>(countdownRun()).count();
    if (remaining <= 0) {
        _countdownTicker->stop();
        _dissolved = true;
        _countdown.clear();
        return true;
    }
    _countdown = formatRemaining(static_cast<int>(remaining));
    if (_countdownLabel)
        _countdownLabel->setText(QStringLiteral("⏱ ") + _countdown);
    return false;
}

void MessageBubble::vaporTick()
{
    if (!_countdownStart) {
        _countdownTicker->stop();
        return;
    }
    if (!updateCountdown())
        return;
    // The dissolved notice replaces the content before the callback runs, so the receiver finds
    // the bubble already in its final state.
    rebuild();
    const auto expired = _params.onVaporExpired;
    if (expired)
        expired();
}

void MessageBubble::initRecallTimer()
{
    _recallTicker->stop();
    // Compares with <= where isWithinRecallWindow() uses <, so the ticker is still alive for the
    // tick that finds the window closed and hides the link.
    if (_params.isOutgoing && _params.recallEnabled && recallElapsedSeconds() <= _params.recallWindowSeconds)
        _recallTicker->start(tickInterval);
}

void MessageBubble::recallTick()
{
    // With a window of 120 s, the tick at second 120 hides the link and the one at second 121
    // stops the ticker.
    if (recallElapsedSeconds() > _params.recallWindowSeconds)
        _recallTicker->stop();
    refreshRecallLink();
}

void MessageBubble::refreshRecallLink()
{
    // The window alone is not enough: canRecallNow() asks the caller afresh on each tick, and an
    // unset canRecall counts as no. The label exists only for own messages.
    if (_recallLink)
        _recallLink->setVisible(isWithinRecallWindow() && canRecallNow());
}

void MessageBubble::reportVaporRead()
{
    const Message &m = _params.message;
    // Only what the peer sent is reported as read; an own after-read message is not ours to burn.
    if (_vaporReadReported || _params.isOutgoing || !m.isVapor() || m.vaporTimerSeconds() != -1
        || m.metadataFlag("vaporRead"))
        return;
    // Set before the call is posted, so a further call in the meantime cannot post a second
    // report.
    _vaporReadReported = true;
    // Posted because this runs inside the show event. A bubble that has been hidden by the next
    // turn of the event loop reports nothing, and for a deleted one the call is dropped.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        const auto read = _params.onVaporRead;
        if (read)
            read();
    });
}

void MessageBubble::refreshSwipe()
{
    _swipe->setEnabledSwipe(swipeAllowed());
    _swipe->setOnReply([this] {
        const auto reply = _params.onReply;
        // Copied because the receiver gets the message as an argument and may replace _params, the
        // place it came from, during the call.
        const Message message = _params.message;
        if (reply)
            reply(message);
    });
}

void MessageBubble::animateRow()
{
    QColor target(0, 0, 0, 0);
    // Selection wins over the highlight when both are set.
    if (_params.selected)
        target = AppColors::withOpacity(AppColors::accentOrange, 0.22);
    else if (_params.highlighted)
        target = AppColors::withOpacity(AppColors::accentOrange, 0.14);
    // A repeated call with the same tint must not restart a fade that is on its way there or has
    // arrived; setParams() comes here on each update.
    if (target == _rowFade->endValue().value<QColor>() && (_rowFade->state() == QAbstractAnimation::Running || target == _rowColor))
        return;
    // Starting from the colour now shown, not from the previous end, keeps an interrupted fade
    // from jumping.
    QColor from = _rowColor;
    // The animation interpolates each channel. From transparent black to orange it would pass
    // through dark tones, so a transparent end borrows the other end's red, green and blue and
    // only the alpha moves.
    if (from.alpha() == 0)
        from = QColor(target.red(), target.green(), target.blue(), 0);
    if (target.alpha() == 0)
        target = QColor(from.red(), from.green(), from.blue(), 0);
    _rowFade->stop();
    _rowFade->setStartValue(from);
    _rowFade->setEndValue(target);
    _rowFade->start();
}

// ---- Build --------------------------------------------------------------------------------------

void MessageBubble::rebuild()
{
    auto *row = static_cast<BubbleRow *>(_row);
    // A voice body lives across redraws of the same message, so playback survives them.
    VoiceBubble *keptVoice = nullptr;
    if (_voice && _params.message.type() == MessageType::audio && !_params.message.isReaction()
        && _voice->property("korvelinMessageId").toString() == _params.message.id()) {
        keptVoice = _voice;
        // Taken out of the widget tree before the column is deleted, since the column would delete
        // it along with its other children.
        keptVoice->setParent(nullptr);
    }
    // A widget accepts only one layout, so the old one has to go before the new QHBoxLayout is
    // installed on the row.
    delete row->layout();
    delete _column;
    _column = nullptr;
    // These pointed into the deleted column. Some of them stay null afterwards, depending on the
    // message, and users such as updateCountdown(), refreshRecallLink() and setGroupPlace() test
    // for that.
    _frame = _body = _reply = nullptr;
    _text = _chipLabel = _countdownLabel = _timeLabel = _recallLink = nullptr;
    _longText = nullptr;
    _reactions = nullptr;
    if (keptVoice)
        _voice = keptVoice;

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowMargins());
    layout->setSpacing(0);
    auto *column = new BubbleColumn(row);
    column->outgoing = _params.isOutgoing;
    _column = column;
    row->column = column;
    // Set here as well as in BubbleRow, because no resize event follows when the row keeps its
    // width.
    column->setMaximumWidth(std::max(40, static_cast<int>(row->width() * 0.65)));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    auto *frame = new BubbleFrame(this, column);
    frame->setObjectName(QStringLiteral("MessageBubbleFrame"));
    _frame = frame;
    column->frame = frame;
    const ShapeShadowEffect::Params shadow =
        _params.message.isVapor()
            ? ShapeShadowEffect::Params{AppColors::withOpacity(AppColors::infoCyan, 0.35), 14, {}}
            : ShapeShadowEffect::Params{QColor(0, 0, 0, 90), 8, {0, 2}};
    auto *content = new QVBoxLayout(frame);
    content->setContentsMargins(12, 7, 10, bottomPadding());
    content->setSpacing(0);
    // Must run before the shadow is chosen: buildTextBody(), called from it, decides whether
    // _longText is set. It also uses _frame as a parent, which is why that is assigned above.
    buildFrameContent(content);
    // The effect draws the frame through a picture of the whole frame; a long text's frame can be
    // taller than any picture should be, so its shadow is a widget of its own beneath it and the
    // frame paints only what shows.
    if (_longText)
        new ShapeShadowUnderlay(frame, shadow, [this] { return frameCorners(*this); }, true);
    else
        frame->setGraphicsEffect(new ShapeShadowEffect(shadow, [this] { return frameCorners(*this); }, true, frame));
    columnLayout->addWidget(frame);

    if (!_params.message.reactions().isEmpty()) {
        // Reserves the height by which place() lets the reaction row hang out below the frame; the
        // two 10s belong together.
        columnLayout->addSpacing(10);
        _reactions = new ReactionRow(_params.message, _params.ownJid, _params.onReactionTap, column);
        column->reactions = _reactions;
    }

    // The bubble is as tall as its content; a taller row leaves the space below it.
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    if (_params.isOutgoing) {
        // The stretch takes the free width on the left and pushes own bubbles to the right edge;
        // for the peer it stands on the other side.
        layout->addStretch(1);
        layout->addWidget(column, 0, Qt::AlignTop);
    } else {
        layout->addWidget(column, 0, Qt::AlignTop);
        layout->addStretch(1);
    }
    // A shown row shows its new content at once, not from the layout's later turn: a row measured
    // right after its rebuild (the timeline's) counts the content and never shows a frame without it.
    if (row->isVisible())
        column->show();
    // Only widgets that exist now are watched, so this follows all building. The reaction row is a
    // child of the column, not of the frame, so its presses do not reach the bubble's filter.
    watchPointer(frame);
    refreshSwipe();
    // buildFrameContent() creates the recall link hidden; this decides whether it shows.
    refreshRecallLink();
    setAccessibleName(semanticsLabel());
    row->update();
    updateGeometry();
}

void MessageBubble::buildFrameContent(QVBoxLayout *column)
{
    if (_params.message.replyToId()) {
        _reply = buildReplyPreview();
        column->addWidget(_reply);
    }
    _body = buildBody();
    column->addWidget(_body, 0, Qt::AlignLeft);
    column->addSpacing(4);

    auto *timeRow = new QHBoxLayout;
    timeRow->setSpacing(0);
    _timeLabel = plainLabel(formatTime(_params.message.timestamp()), AppTheme::textStyle(10),
                            _params.isOutgoing ? AppColors::withOpacity(ownTimeColor, 0.7) : AppColors::textGrey);
    timeRow->addWidget(_timeLabel);
    if (const auto glyph = statusGlyph()) {
        timeRow->addSpacing(4);
        timeRow->addWidget(new StatusMark(*glyph, statusColor(), _params.message.status() == MessageStatus::read, _frame));
    }
    timeRow->addStretch(1);
    column->addLayout(timeRow);

    if (_params.isOutgoing) {
        // A plain label, not a button: the tap on it is recognised in eventFilter() by comparing
        // the watched widget with this pointer.
        _recallLink = plainLabel(QStringLiteral("↩ Zurückholen"), AppTheme::textStyle(10, QFont::Bold),
                                 AppColors::onlineGreen, _frame);
        _recallLink->setContentsMargins(0, 4, 0, 0);
        _recallLink->setCursor(Qt::PointingHandCursor);
        _recallLink->setAccessibleName(QStringLiteral("Zurückholen"));
        _recallLink->setObjectName(QStringLiteral("RecallLink"));
        _recallLink->setVisible(false);
        column->addWidget(_recallLink);
    }
}

QWidget *MessageBubble::buildBody()
{
    const Message &m = _params.message;
    if (m.isReaction())
        return buildReactionOnlyBody();

    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m.isVapor()) {
        column->addWidget(buildVaporChip(), 0, Qt::AlignLeft);
        column->addSpacing(6);
    }
    // Once dissolved, the content widgets are not created at all, so the text or picture is gone
    // from the widget tree rather than merely hidden.
    if (_dissolved) {
        column->addWidget(plainLabel(QStringLiteral("Nachricht aufgelöst"), italic(AppTheme::textStyle(13)),
                                     AppColors::textGrey));
        // A voice body carried over by rebuild() has no parent at this point. Nothing else would
        // delete it, and its playback has to end with the message.
        if (_voice) {
            delete _voice;
            _voice = nullptr;
        }
    } else {
        const auto resolve = _params.resolveMediaUrl;
        // The image body is given a finished address; the video, voice and file bodies receive the
        // resolver and the message instead. Without a resolver the stored address is used, and a
        // missing one becomes an empty string.
        const QString url = resolve ? resolve(m.metadataText("fileUrl").value_or(QString()))
                                    : m.metadataText("fileUrl").value_or(QString());
        QWidget *inner = nullptr;
        switch (m.type()) {
        case MessageType::image:
            inner = new ImageBody(url, _params.media.images, _params.onImageTap, _params.onFileTap);
            break;
        case MessageType::video:
            inner = new VideoBody({m, _params.isOutgoing, _params.resolveMediaUrl, _params.formatFileSize, _params.onFileTap});
            break;
        case MessageType::audio: {
            VoiceBubble::Params vp{m, _params.isOutgoing, _params.resolveMediaUrl, _params.media};
            // Set here only when rebuild() kept the widget for this same message; it then takes
            // the new parameters in place and goes back into a layout.
            if (_voice) {
                _voice->setParams(std::move(vp));
            } else {
                _voice = new VoiceBubble(std::move(vp));
                // rebuild() compares this id to tell whether a voice body belongs to the message
                // now shown. Without it, another recording could inherit the running player.
                _voice->setProperty("korvelinMessageId", m.id());
            }
            inner = _voice;
            break;
        }
        case MessageType::file:
            inner = new FileBubble({m, _params.isOutgoing, _params.resolveMediaUrl, _params.formatFileSize, _params.onFileTap});
            break;
        case MessageType::text:
            inner = buildTextBody();
            break;
        }
        if (m.type() != MessageType::audio && _voice) {
            delete _voice;
            _voice = nullptr;
        }
        column->addWidget(inner, 0, Qt::AlignLeft);
    }
    if (m.isVapor()) {
        // Created even without a countdown, but hidden. On later ticks updateCountdown() writes
        // into this label, so no rebuild is needed each second.
        _countdownLabel = plainLabel(QStringLiteral("⏱ ") + _countdown, AppTheme::textStyle(10, QFont::Bold),
                                     AppColors::infoCyan);
        _countdownLabel->setObjectName(QStringLiteral("VaporCountdown"));
        _countdownLabel->setContentsMargins(0, 4, 0, 0);
        _countdownLabel->setVisible(!_countdown.isEmpty() && !_dissolved);
        column->addWidget(_countdownLabel);
    }
    return box;
}

QWidget *MessageBubble::buildTextBody()
{
    const Message &m = _params.message;
    const QColor color = _params.isOutgoing ? ownTimeColor : AppColors::accentOrange;
    // An empty or unreadable vapor text gets a visible placeholder; a bubble with nothing in it
    // would look broken.
    if (m.isVapor() && m.vaporDisplayText().isEmpty())
        return plainLabel(QStringLiteral("[leere Vapor-Nachricht]"), italic(AppTheme::textStyle(14)), AppColors::textGrey);
    const QString text = m.isVapor() ? m.vaporDisplayText() : m.body();
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m.metadataFlag("forwarded")) {
        auto *tag = plainLabel(QStringLiteral("[Weitergeleitet]"), italic(AppTheme::textStyle(10)), AppColors::textGrey);
        tag->setContentsMargins(0, 0, 0, 2);
        column->addWidget(tag);
    }
    // In selection mode a tap marks the message, so the text must not begin a selection of its
    // own. setParams() builds again, which brings the flags up to date when the mode changes.
    const Qt::TextInteractionFlags interaction =
        _params.selectionMode ? Qt::NoTextInteraction : Qt::TextSelectableByMouse;
    if (MessageText::wanted(text)) {
        // A label would lay the whole text out at every width and paint, and cut a long word at
        // the bubble's edge.
        _longText = new MessageText(text, AppTheme::textStyle(14), color);
        _longText->setObjectName(QStringLiteral("MessageLongText"));
        _longText->setTextInteractionFlags(interaction);
        column->addWidget(_longText);
        return box;
    }
    _text = wrappedPlainLabel(text, AppTheme::textStyle(14), color);
    _text->setTextInteractionFlags(interaction);
    column->addWidget(_text);
    return box;
}

QWidget *MessageBubble::buildReactionOnlyBody()
{
    const auto payload = _params.message.reactionPayload();
    // Shown when the payload is missing or names no reaction.
    QString emoji = QStringLiteral("·");
    QString target;
    if (payload) {
        // The reaction is text sent by the peer and can have any length, so it is cut before a
        // label has to measure it.
        if (auto e = json::qstringMember(*payload, "reaction"))
            emoji = shownCut(*e, ReactionChip::kShownEmojiLength);
        target = json::qstringMember(*payload, "toMessage").value_or(QString());
    }
    const QColor fill = _params.isOutgoing ? AppColors::withOpacity(AppColors::accentOrange, 0.16)
                                           : AppColors::withOpacity(AppColors::lineGrey, 0.6);
    auto *box = new RoundedBox(fill, 12);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 4, 8, 4);
    auto *label = new QLabel(box);
    // Set before the text: by default a QLabel guesses the format and would render markup found in
    // the peer's string.
    label->setTextFormat(Qt::PlainText);
    label->setText(emoji);
    label->setFont(AppTheme::emojiStyle(18));
    layout->addWidget(label);
    box->setToolTip(QStringLiteral("Reaktion auf ") + target);
    return box;
}

QWidget *MessageBubble::buildReplyPreview()
{
    // buildFrameContent() calls this only when replyToId() has a value; dereferencing an empty
    // optional would be undefined.
    const QString id = *_params.message.replyToId();
    for (const Message &quoted : _params.allMessages) {
        if (quoted.id() != id)
            continue;
        // A quoted message that is at hand is preferred over the quote carried in the reply,
        // because it can be shown as it is now and jumped to. The id is captured by value since
        // the preview outlives this call.
        return new ReplyPreview({.message = quoted,
                                 .onCancel = {},
                                 .onTap =
                                     [this, id] {
                                         const auto jump = _params.onJumpToMessage;
                                         if (jump)
                                             jump(id);
                                     },
                                 .compact = true});
    }
    // The quote as the sender wrote it into the reply: cut as a preview is cut when it is made
    // (a sender's name as the quote of a message at hand shows it), so a reply that claims a
    // quote of megabytes is measured only that far.
    std::optional<QString> sender = _params.message.metadataText("replyFallbackSender");
    std::optional<QString> text = _params.message.metadataText("replyFallbackText");
    if (sender)
        sender = Message::previewForReply(*sender, ReplyPreview::kSenderLength);
    if (text)
        text = Message::previewForReply(*text);
    return new ReplyPreviewBlock(std::move(sender), std::move(text), {});
}

QWidget *MessageBubble::buildVaporChip()
{
    auto *chip = new ChipFrame;
    auto *layout = new QHBoxLayout(chip);
    layout->setContentsMargins(6, 2, 7, 2);
    layout->setSpacing(3);
    auto *zap = plainLabel(QStringLiteral("⚡"), AppTheme::emojiStyle(10), AppColors::infoCyan);
    layout->addWidget(zap);
    // Shows the time the message was set to, which stays the same while the countdown label below
    // the body shows what is left.
    _chipLabel = plainLabel(formatVaporTimer(_params.message.vaporTimerSeconds()), AppTheme::textStyle(9),
                            AppColors::infoCyan);
    layout->addWidget(_chipLabel);
    return chip;
}

// ---- Pointer ------------------------------------------------------------------------------------

void MessageBubble::watchPointer(QWidget *root)
{
    // Qt delivers a mouse event to the child under the pointer first. Without a filter on the
    // children too, a long press on the text or a picture would go unnoticed.
    root->installEventFilter(this);
    for (QWidget *w : root->findChildren<QWidget *>())
        w->installEventFilter(this);
}

bool MessageBubble::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false lets the child handle the event as usual, so links, players and text
    // selection keep working; true swallows it. The three flags carry one press from its start to
    // its release: _pressing while it can still become a tap, _longFired once the timer has turned
    // it into a long press.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        _pressing = true;
        _longFired = false;
        _pressAt = me->globalPosition();
        _longPress->start(longPressTime);
        // In selection mode the child must not see the press, or it would open a picture or start
        // playing while the message is being marked.
        return _params.selectionMode;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        // The distance is the sum of both axes: 6 px across and 5 px down make 11 and end the
        // press, 10 px straight do not. Such a movement is a swipe, a scroll or a text selection,
        // not a long press.
        if (_pressing && (me->globalPosition() - _pressAt).manhattanLength() > 10) {
            _pressing = false;
            _longPress->stop();
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        if (_longFired) {
            // The long press was the gesture; its release is no tap of a child.
            _longFired = false;
            return true;
        }
        // Qt hands a release that a child ignores on to its parent, which is watched as well. The
        // first delivery has already cleared _pressing, so the second does not count as another
        // tap.
        if (!_pressing)
            return false;
        _pressing = false;
        _longPress->stop();
        if (_params.selectionMode) {
            tapped();
            return true;
        }
        if (watched == _recallLink && _recallLink && _recallLink->isVisible()) {
            const auto recall = _params.onRecall;
            if (recall)
                recall();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick:
        // Qt sends this in place of the second press of a double click; swallowing it keeps a
        // label from selecting a word while messages are being marked.
        return _params.selectionMode;
    default:
        return false;
    }
}

void MessageBubble::tapped()
{
    const auto toggle = _params.onToggleSelect;
    if (toggle)
        toggle();
}

void MessageBubble::longPressed()
{
    if (!_pressing)
        return;
    _pressing = false;
    // Tells eventFilter() to swallow the release that follows, which would otherwise activate the
    // child under the pointer. In selection mode the long press itself counts as the tap.
    _longFired = true;
    if (_params.selectionMode)
        tapped();
    else
        showMessageActionDialog();
}

// ---- Action dialog ------------------------------------------------------------------------------

void MessageBubble::showMessageActionDialog()
{
    // Only one action dialog per bubble: an earlier one is closed before its pointer is replaced.
    if (_dialog)
        _dialog->close();
    const Message message = _params.message;
    // Three lines at most show: a long text is laid out only as far as they could reach.
    const QString text = shownCut(displayText(message));
    // Decided once, when the dialog opens; the entry does not vanish if the window ends while the
    // dialog is still showing.
    const bool offerRecall = _params.isOutgoing && isWithinRecallWindow();
    // The dialog works on copies of the message and the parameters, so its entries keep acting on
    // the message it was opened for even if the bubble is given another one.
    const Params p = _params;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *box = new RoundedBox(AppColors::deepBlack, 10);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 8, 10, 8);
    auto *preview = plainLabel(text, AppTheme::textStyle(13), AppColors::accentOrange);
    preview->setWordWrap(true);
    // Three line heights and 2 px to spare: at a line spacing of 16 px the preview is at most 50
    // px high.
    preview->setMaximumHeight(preview->fontMetrics().lineSpacing() * 3 + 2);
    preview->setObjectName(QStringLiteral("actionPreview"));
    boxLayout->addWidget(preview);
    column->addWidget(box);
    column->addSpacing(12);
    column->addWidget(plainLabel(QStringLiteral("// Reagieren"), AppTheme::textStyle(11), AppColors::textGrey));
    column->addSpacing(6);
    auto *reactionRow = new QHBoxLayout;
    reactionRow->setSpacing(0);

    QList<QWidget *> actions;
    auto *dialog = new GlassDialog(QStringLiteral("Nachricht"), content, {}, AppColors::accentOrange, Qt::AlignLeft,
                                   window());
    // Becomes null when the dialog is deleted, so the lambdas below can test it. A plain pointer
    // would dangle.
    QPointer<GlassDialog> guard(dialog);
    // Every choice closes the dialog first, then reports.
    auto act = [guard](std::function<void()> call) {
        // With WA_DeleteOnClose, close() only schedules the deletion. The clicked button and this
        // lambda with its captures therefore still exist when the call is made.
        return [guard, call = std::move(call)] {
            if (guard)
                guard->close();
            if (call)
                call();
        };
    };

    for (SignalReaction reaction : SignalReaction::values()) {
        auto *button = new QToolButton(content);
        button->setText(reaction.emoji());
        button->setFont(AppTheme::emojiStyle(22));
        button->setToolTip(reaction.label());
        button->setAccessibleName(reaction.label());
        button->setObjectName(QStringLiteral("reaction_") + reaction.name().section(QLatin1Char('.'), 1));
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 8px; padding: 4px 8px; }")
                                  .arg(AppColors::css(AppColors::deepBlack)));
        const auto react = p.onReact;
        QObject::connect(button, &QToolButton::clicked, button, act([react, reaction] {
                             if (react)
                                 react(reaction);
                         }));
        // One stretch before each button and one after the last spread the reactions evenly over
        // the width.
        reactionRow->addStretch(1);
        reactionRow->addWidget(button);
    }
    reactionRow->addStretch(1);
    column->addLayout(reactionRow);

    // Creates the button without a parent and only collects it. The order of the calls below is
    // the order of the entries, and all of them are given their parent and place at the end.
    // Clicks go through act(), so each entry closes the dialog first.
    auto addButton = [&](const QString &label, QIcon icon, const QColor &color, bool bold, std::function<void()> call) {
        auto *button = new QPushButton(icon, label);
        button->setFlat(true);
        button->setFont(AppTheme::textStyle(13, bold ? QFont::Bold : QFont::Normal));
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                             " padding: 6px 8px; text-align: left; }"
                                             "QPushButton:hover { background: %2; border-radius: 8px; }")
                                  .arg(AppColors::css(color), AppColors::css(AppColors::withOpacity(color, 0.12))));
        button->setObjectName(QStringLiteral("MessageAction"));
        QObject::connect(button, &QPushButton::clicked, button, act(std::move(call)));
        actions.append(button);
    };
    const QColor cyan = AppColors::infoCyan;
    addButton(QStringLiteral("Antworten"), chatGlyphIcon(ChatGlyph::reply, AppColors::accentOrange, 16),
              AppColors::accentOrange, true, [f = p.onReply, message] {
                  if (f)
                      f(message);
              });
    {
        QPixmap zap(16, 16);
        zap.fill(Qt::transparent);
        QPainter painter(&zap);
        painter.setFont(AppTheme::emojiStyle(12));
        painter.setPen(cyan);
        painter.drawText(zap.rect(), Qt::AlignCenter, QStringLiteral("⚡"));
        // The painter has to be finished before the pixmap is copied into the icon.
        painter.end();
        addButton(QStringLiteral("Vapor-Antwort"), QIcon(zap), cyan, false, [f = p.onVaporReply, message] {
            if (f)
                f(message);
        });
    }
    addButton(QStringLiteral("Kopieren"), chatGlyphIcon(ChatGlyph::copy, cyan, 16), cyan, false,
              [f = p.onCopy, message] {
                  if (f)
                      f(message);
              });
    // An own ordinary message inside the recall window gets seven entries; a vapor message from
    // the peer gets five, without forwarding and recall.
    if (!message.isVapor())
        addButton(QStringLiteral("Weiterleiten"), chatGlyphIcon(ChatGlyph::forward, cyan, 16), cyan, false, p.onForward);
    if (offerRecall)
        addButton(QStringLiteral("↩ Zurückholen"), chatGlyphIcon(ChatGlyph::undo, AppColors::onlineGreen, 16),
                  AppColors::onlineGreen, true, p.onRecall);
    addButton(QStringLiteral("Löschen"), chatGlyphIcon(ChatGlyph::trash, AppColors::alertRed, 16), AppColors::alertRed,
              false, p.onDelete);
    addButton(QStringLiteral("Auswählen"), chatGlyphIcon(ChatGlyph::checklist, AppColors::accentOrange, 16),
              AppColors::accentOrange, false, p.onToggleSelect);

    // The buttons go in a column under the content: seven of them do not fit side by side.
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    column->addSpacing(12);
    for (QWidget *b : actions) {
        // The buttons had no parent until now; as children of the content they are deleted
        // together with the dialog.
        b->setParent(content);
        buttons->addWidget(b, 0, Qt::AlignLeft);
    }
    column->addLayout(buttons);

    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A popup closes itself on a tap outside it.
    dialog->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    _dialog = dialog;
    // The size must be settled before the move, because the position is worked out from it: with
    // the window's centre at (400, 300), a dialog of 300 by 400 px goes to (250, 100). The centre
    // is in global coordinates, as a popup is a window of its own.
    dialog->adjustSize();
    const QWidget *top = window();
    const QPoint centre = top->mapToGlobal(top->rect().center());
    dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    dialog->show();
}

} // namespace korvelin::ui
