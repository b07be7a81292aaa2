/*
 * Draws and runs the bodies of chat bubbles: file and video cards, pictures, voice messages, and
 * the large picture view with zoom and pan. File, video and voice bodies read their facts from the
 * message metadata and replace missing or mistyped values with defaults. The two picture widgets
 * ask the image loader for an address and move to a picture or broken state when its answer comes;
 * that state then steers painting and taps. A voice bubble fetches its bytes once, hands them to
 * the sound output and runs an animation beside it, whose value is the playing position from 0 to
 * 1.
 */
#include "chat/bubble_bodies.h"

#include "common/audio_out.h"
#include "common/image_loader.h"
#include "common/media_fetcher.h"
#include "common/notice_bar.h"
#include "common/peer_text.h"
#include "model/json_qt.h"
#include "theme/app_theme.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

namespace {

// Missing text becomes an empty string, which the callers treat as no address or no name.
QString metaText(const Message &message, const char *key)
{
    return message.metadataText(key).value_or(QString());
}

// A whole number of the metadata member; `fallback` when it is missing or not a number.
qint64 metaWhole(const Message &message, const char *key, qint64 fallback)
{
    const Json *value = message.metadataValue(key);
    if (!value || !value->is_number())
        return fallback;
    // Whole numbers skip the way through double, which would round values above 2^53.
    if (value->is_number_integer())
        return value->get<qint64>();
    const double d = value->get<double>();
    // NaN would pass through the clamp below unchanged, and casting it to an integer is undefined.
    if (!std::isfinite(d))
        return fallback;
    // The limits lie inside the qint64 range of about ±9.22e18, so the cast is defined for huge
    // values too. 12.9 gives 12 and -3.7 gives -3.
    return static_cast<qint64>(std::trunc(std::clamp(d, -9.0e18, 9.0e18)));
}

// Without a resolver the path is used as it stands.
QString resolved(const std::function<QString(const QString &)> &resolve, const QString &path)
{
    return resolve ? resolve(path) : path;
}

void paintCenteredGlyph(QPainter &p, const QRectF &area, ChatGlyph glyph, const QColor &color, qreal size)
{
    // A glyph of 32 in a 48 by 48 area starts at 8, 8.
    const QRectF box(area.center().x() - size / 2, area.center().y() - size / 2, size, size);
    paintChatGlyph(p, box, glyph, color);
}

} // namespace

// Fills the whole area with the image, keeping its proportions and cutting off what stands out
// evenly on both sides.
void paintCover(QPainter &painter, const QRectF &area, const QImage &image)
{
    if (image.isNull() || area.isEmpty())
        return;
    const QSizeF img = image.size();
    // The larger factor is the one that leaves no gap. A 400x100 image in a 200x80 area has
    // factors 0.5 and 0.8; with 0.8 it is drawn 320x80 and loses 60 px left and right.
    const qreal scale = std::max(area.width() / img.width(), area.height() / img.height());
    const QSizeF drawn = img * scale;
    painter.save();
    // Intersecting keeps a clip the caller has already set, such as the rounded corners of
    // ImageBody.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.drawImage(QRectF(area.center().x() - drawn.width() / 2, area.center().y() - drawn.height() / 2,
                             drawn.width(), drawn.height()),
                      image);
    painter.restore();
}

// ---- LoadingSpinner -----------------------------------------------------------------------------

LoadingSpinner::LoadingSpinner(int size, QWidget *parent)
    : LoadingSpinner(size, AppColors::accentOrange, parent)
{
}

LoadingSpinner::LoadingSpinner(int size, const QColor &color, QWidget *parent)
    : QWidget(parent), _timer(new QTimer(this)), _color(color)
{
    setFixedSize(size, size);
    // Clicks on the spinner go to the widget it lies on, so a picture can be tapped while it
    // loads.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // 30 degrees every 50 ms make a full turn in 12 steps, or 600 ms.
    _timer->setInterval(50);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
    _timer->start();
}

void LoadingSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // The inset leaves room for the 2.5 px pen, half of which lies outside the arc's line.
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    // drawArc() counts in sixteenths of a degree, anticlockwise. The minus sign makes a growing
    // angle turn clockwise; 270 degrees leave a quarter open, so the turning can be seen.
    p.drawArc(r, -_angle * 16, 270 * 16);
}

// ---- FileBubble ---------------------------------------------------------------------------------

ChatGlyph FileBubble::iconForMimeType(const QString &type)
{
    // The PDF test looks anywhere in the type and comes first; the others compare the leading part
    // only. What matches none is a plain document.
    if (type.contains(QLatin1String("pdf")))
        return ChatGlyph::pdf;
    if (type.startsWith(QLatin1String("image/")))
        return ChatGlyph::image;
    if (type.startsWith(QLatin1String("video/")))
        return ChatGlyph::film;
    if (type.startsWith(QLatin1String("audio/")))
        return ChatGlyph::music;
    return ChatGlyph::document;
}

FileBubble::FileBubble(Params params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    // Bound to the member, because `params` has been moved from by now.
    const Message &m = _params.message;
    _name = m.metadataText("fileName").value_or(QStringLiteral("Datei"));
    _type = m.metadataText("fileType").value_or(QStringLiteral("application/octet-stream"));
    _size = metaWhole(m, "fileSize", 0);
    _url = resolved(_params.resolveMediaUrl, metaText(m, "fileUrl"));
    setFixedHeight(64);
    setMinimumWidth(kMinWidth);
    setMaximumWidth(kWidth);
    // Gives the card a size before any layout has placed it.
    resize(sizeHint());
    if (isTappable())
        setCursor(Qt::PointingHandCursor);
    // Has to follow the fields above, since detailLine() reads the size and the type.
    setAccessibleName(_name + QStringLiteral(", ") + detailLine());
}

// Shared by painting and the accessible name. Without a formatter the bare number of bytes is
// shown; the type is cut because it comes from the sender.
QString FileBubble::detailLine() const
{
    const QString size = _params.formatFileSize ? _params.formatFileSize(_size) : QString::number(_size);
    return size + QStringLiteral(" · ") + shownCut(_type);
}

void FileBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool own = _params.isOutgoing;
    p.setPen(Qt::NoPen);
    p.setBrush(own ? AppColors::accentOrange : AppColors::raisedGrey);
    p.drawRoundedRect(QRectF(rect()), AppShape::controlRadius, AppShape::controlRadius);
    // The ink must stand out from the card's fill: black on the orange of an own message, orange
    // on the grey of a received one.
    const QColor ink = own ? QColor(Qt::black) : AppColors::accentOrange;
    const QColor detail = own ? AppColors::withOpacity(Qt::black, 0.75) : AppColors::textGrey;
    paintChatGlyph(p, QRectF(12, 16, 32, 32), glyph(), ink);
    // Margin, glyph and gap, 56 px in all; the text width also leaves 12 px free at the right.
    const int textLeft = 12 + 32 + 12;
    const int textWidth = width() - textLeft - 12;
    QFont nameFont = AppTheme::textStyle(13, QFont::Medium);
    QFont detailFont = AppTheme::textStyle(11);
    const QFontMetrics nm(nameFont);
    const QFontMetrics dm(detailFont);
    // Name and details are centred as one block. With line heights of 18 and 14 the block is 36
    // high and starts at 14 in the 64 px card.
    const int total = nm.height() + 4 + dm.height();
    const int top = (height() - total) / 2;
    p.setFont(nameFont);
    p.setPen(ink);
    // The name (and the type, in the detail line) are the sender's: measured at every paint, they
    // are cut first.
    p.drawText(QRect(textLeft, top, textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(shownCut(_name), Qt::ElideRight, textWidth));
    p.setFont(detailFont);
    p.setPen(detail);
    p.drawText(QRect(textLeft, top + nm.height() + 4, textWidth, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               dm.elidedText(detailLine(), Qt::ElideRight, textWidth));
}

// A tappable card takes the press, so the release that completes the tap comes back to it.
void FileBubble::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isTappable())
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void FileBubble::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a release inside the card counts, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && isTappable() && rect().contains(event->position().toPoint())) {
        event->accept();
        // The event is used up even without a callback, so the tap does not fall through to the
        // widget behind.
        if (_params.onFileTap)
            _params.onFileTap(_url);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// ---- VideoBody ----------------------------------------------------------------------------------

namespace {

// The dark half-transparent tile with the play glyph that lies over a video's file card.
class PlaySign : public QWidget {
public:
    explicit PlaySign(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(48, 48);
        // A tap on the sign is the card's tap.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 128));
        p.drawRoundedRect(QRectF(rect()), AppShape::tileRadius, AppShape::tileRadius);
        paintCenteredGlyph(p, QRectF(rect()), ChatGlyph::play, AppColors::accentOrange, 32);
    }
};

} // namespace

// Fills the gaps before FileBubble sees the message, whose own defaults would show "Datei" and
// "application/octet-stream". Values that are present stay, and so do the other metadata members.
Message VideoBody::withVideoDefaults(const Message &message)
{
    Json meta = message.metadata().value_or(Json::object());
    meta["fileName"] = json::fromQString(message.metadataText("fileName").value_or(QStringLiteral("Video")));
    meta["fileType"] = json::fromQString(message.metadataText("fileType").value_or(QStringLiteral("video/mp4")));
    // Stored as a whole number even if the message had a fraction or a text here; a text counts as
    // 0.
    meta["fileSize"] = metaWhole(message, "fileSize", 0);
    meta["fileUrl"] = json::fromQString(message.metadataText("fileUrl").value_or(QString()));
    return message.copyWith({.metadata = meta});
}

VideoBody::VideoBody(FileBubble::Params params, QWidget *parent) : QWidget(parent)
{
    // Must happen before `params` is moved into the card.
    params.message = withVideoDefaults(params.message);
    _card = new FileBubble(std::move(params), this);
    _play = new PlaySign(this);
    // The card has fixed its height and width limits in its constructor, so they can be taken over
    // here.
    setFixedHeight(_card->height());
    setMinimumWidth(_card->minimumWidth());
    setMaximumWidth(_card->maximumWidth());
    resize(sizeHint());
    // A hidden widget gets its resize event only when it is shown; the direct call places the card
    // and the sign now. Null is fine because the handler does not use its argument.
    resizeEvent(nullptr);
}

void VideoBody::resizeEvent(QResizeEvent *)
{
    _card->setGeometry(0, 0, width(), height());
    _play->move((width() - _play->width()) / 2, (height() - _play->height()) / 2);
    // Keeps the sign above the card, which would otherwise cover it.
    _play->raise();
}

// ---- ImageBody ----------------------------------------------------------------------------------

ImageBody::ImageBody(QString url, ImageLoader *images, std::function<void(const QString &)> onImageTap,
                     std::function<void(const QString &)> onLinkTap, QWidget *parent)
    : QWidget(parent), _url(std::move(url)), _onImageTap(std::move(onImageTap)), _onLinkTap(std::move(onLinkTap))
{
    // The width is fixed and the height depends on one of three outcomes: no address gives a
    // placeholder, an address the loader refuses gives a link, and an accepted one starts loading.
    setFixedWidth(200);
    if (_url.isEmpty()) {
        _state = State::placeholder;
        setFixedHeight(200);
        setAccessibleName(QStringLiteral("Bild nicht verfügbar"));
        return;
    }
    const QUrl address(_url);
    // A missing loader counts as a refusal.
    if (!images || !images->accepts(address)) {
        // Only the service's own pictures load by themselves; anything else stays a link that
        // the person may choose to open.
        _state = State::link;
        _link = new QLabel(this);
        _link->setTextFormat(Qt::PlainText);
        _link->setWordWrap(true);
        _link->setText(QStringLiteral("🔗 ") + _url);
        _link->setFont(AppTheme::textStyle(12));
        _link->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(AppColors::infoCyan)));
        // The body itself handles the tap, so the label must let the mouse through.
        _link->setAttribute(Qt::WA_TransparentForMouseEvents);
        _link->setContentsMargins(8, 8, 8, 8);
        // Asked for after text, font and margins are set, since all three change the wrapped
        // height. The upper limit stops a very long address from stretching the chat.
        setFixedHeight(std::clamp(_link->heightForWidth(200), 80, 320));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Link: ") + _url);
        return;
    }
    _state = State::loading;
    setFixedHeight(200);
    _spinner = new LoadingSpinner(28, this);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Bild"));
    images->load(address, this, [this](std::optional<QImage> image) {
        // Deleted and cleared before the height changes, because that change can run
        // resizeEvent(), which moves the spinner if the pointer is set.
        delete _spinner;
        _spinner = nullptr;
        if (!image || image->isNull()) {
            _state = State::broken;
            update();
            return;
        }
        _image = std::move(*image);
        _state = State::picture;
        // The height follows the picture's proportions at 200 px width: 400x300 gives 150. 400x100
        // would give 50 and is raised to 80, 100x1000 would give 2000 and is held at 320;
        // paintCover() then crops the surplus.
        const int h = _image.width() > 0 ? static_cast<int>(std::lround(200.0 * _image.height() / _image.width())) : 200;
        setFixedHeight(std::clamp(h, 80, 320));
        update();
    });
    // Places the spinner at once, without waiting for the first real resize event.
    resizeEvent(nullptr);
}

QSize ImageBody::sizeHint() const
{
    return {200, height()};
}

void ImageBody::resizeEvent(QResizeEvent *)
{
    // Both pointers are tested because a body has at most one of the two, and none once its
    // picture is there.
    if (_spinner)
        _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    if (_link)
        _link->setGeometry(rect());
}

void ImageBody::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), AppShape::controlRadius, AppShape::controlRadius);
    // Set before the fill and the picture, so both get the rounded corners.
    p.setClipPath(clip);
    p.fillRect(rect(), AppColors::deepBlack);
    switch (_state) {
    case State::placeholder:
        paintCenteredGlyph(p, QRectF(rect()), ChatGlyph::imageMissing, AppColors::textGrey, 40);
        break;
    case State::broken:
        paintCenteredGlyph(p, QRectF(rect()), ChatGlyph::brokenImage, AppColors::alertRed, 40);
        break;
    case State::picture:
        paintCover(p, QRectF(rect()), _image);
        break;
    case State::link:
        p.setPen(QPen(AppColors::withOpacity(AppColors::infoCyan, 0.4), 1));
        // The half pixel puts the middle of the 1 px pen on pixel centres and keeps the frame
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppShape::controlRadius,
                          AppShape::controlRadius);
        break;
    // Nothing to draw here: the spinner is a child and paints itself over the dark ground.
    case State::loading:
        break;
    }
}

void ImageBody::mousePressEvent(QMouseEvent *event)
{
    // Taking the press makes the release come back here. Without an address there is nothing to
    // open, so the press goes on to the parent.
    if (event->button() == Qt::LeftButton && !_url.isEmpty())
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void ImageBody::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || _url.isEmpty() || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Link and picture taps have separate callbacks. A body that is still loading or is broken
    // counts as a picture and reports its address too.
    if (_state == State::link) {
        if (_onLinkTap)
            _onLinkTap(_url);
    } else if (_onImageTap) {
        _onImageTap(_url);
    }
}

// ---- VoiceBubble --------------------------------------------------------------------------------

int VoiceBubble::resolveDurationSeconds(const Message &message)
{
    // The length may come as a number or as text: 42 and " 42 " both give 42, while "abc", a
    // missing value or any other kind gives 0.
    const Json *value = message.metadataValue("duration");
    qint64 seconds = 0;
    if (value && value->is_number()) {
        seconds = metaWhole(message, "duration", 0);
    } else if (value && value->is_string()) {
        bool ok = false;
        seconds = json::toQString(value->get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok)
            seconds = 0;
    }
    // A negative length is no length; a day is more than any recording the composer makes.
    return static_cast<int>(std::clamp<qint64>(seconds, 0, 24 * 3600));
}

QString VoiceBubble::formatDuration(int seconds)
{
    // 65 seconds give "1:05"; the seconds are padded to two digits, the minutes are not.
    const int minutes = (seconds / 60) % 60;
    return QString::number(minutes) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The animation stands in for a playing clock: its value from 0 to 1 is the part already heard,
// and the bar and the resume position both come from it.
VoiceBubble::VoiceBubble(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _controller(new QVariantAnimation(this))
{
    const int seconds = resolveDurationSeconds(_params.message);
    // An unknown length counts as one second, because an animation of length 0 would be over as
    // soon as it starts.
    _audioDuration = seconds == 0 ? 1 : seconds;
    _controller->setStartValue(0.0);
    _controller->setEndValue(1.0);
    _controller->setDuration(_audioDuration * 1000);
    connect(_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _progress = v.toDouble();
        // The bar is an empty child one can see through, so updating it repaints that strip of the
        // bubble, where paintEvent() draws the progress. It is made further down; the animation
        // must not start before that.
        _bar->update();
    });
    // The animation may reach its end before the sound does, so the sound is stopped. finish()
    // comes last, so the bubble ends up rewound whatever that stop reports.
    connect(_controller, &QVariantAnimation::finished, this, [this] {
        if (_params.media.audio)
            _params.media.audio->stop(this);
        finish();
    });
    // The signal names the owner of the sound, and onAudioStopped() sorts out those of other
    // bubbles.
    if (_params.media.audio)
        connect(_params.media.audio, &AudioOut::stopped, this, &VoiceBubble::onAudioStopped);

    setFixedHeight(56);
    setMinimumWidth(kMinWidth);
    setMaximumWidth(kWidth);
    resize(sizeHint());
    const QColor cyan = AppColors::infoCyan;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(0);
    _playButton = new QToolButton(this);
    _playButton->setAutoRaise(true);
    _playButton->setFixedSize(44, 44);
    _playButton->setIconSize(QSize(26, 26));
    connect(_playButton, &QToolButton::clicked, this, &VoiceBubble::togglePlay);
    row->addWidget(_playButton);
    row->addSpacing(6);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    column->addStretch();
    _bar = new QWidget(this);
    _bar->setFixedHeight(4);
    column->addWidget(_bar);
    _durationLabel = new QLabel(this);
    _durationLabel->setTextFormat(Qt::PlainText);
    _durationLabel->setFont(AppTheme::textStyle(11));
    const QColor textColor = _params.isOutgoing ? AppColors::withOpacity(cyan, 0.7) : AppColors::textGrey;
    _durationLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(textColor)));
    _durationLabel->setText(durationText());
    column->addWidget(_durationLabel);
    column->addStretch();
    row->addLayout(column, 1);
    row->addSpacing(4);
    _saveButton = new QToolButton(this);
    _saveButton->setAutoRaise(true);
    _saveButton->setMinimumSize(44, 44);
    _saveButton->setIconSize(QSize(22, 22));
    _saveButton->setIcon(chatGlyphIcon(ChatGlyph::download, cyan, 22));
    _saveButton->setToolTip(QStringLiteral("Speichern"));
    _saveButton->setAccessibleName(_saveButton->toolTip());
    connect(_saveButton, &QToolButton::clicked, this, &VoiceBubble::save);
    row->addWidget(_saveButton);
    // Gives the play button its first icon, tool tip and accessible name.
    refreshButton();
    setAccessibleName(QStringLiteral("Sprachnachricht, ") + durationText());
}

VoiceBubble::~VoiceBubble()
{
    // A bubble that goes away takes its own sound with it; the argument names whose sound is
    // meant.
    if (_params.media.audio)
        _params.media.audio->stop(this);
}

// Takes new parameters for a living bubble. The same message keeps its position and its loaded
// bytes; another message starts afresh.
void VoiceBubble::setParams(Params params)
{
    const bool otherMessage = params.message.id() != _params.message.id();
    AudioOut *oldAudio = _params.media.audio;
    // Sound, position and bytes belong to the old message, and a kept _bytes would play the old
    // recording under the new message.
    if (otherMessage) {
        _controller->stop();
        if (oldAudio)
            oldAudio->stop(this);
        _playing = false;
        _progress = 0;
        _bytes.reset();
    }
    // The old output is silenced and disconnected, so its later signals cannot reach a bubble that
    // now listens to another one.
    if (oldAudio != params.media.audio) {
        if (oldAudio) {
            oldAudio->stop(this);
            disconnect(oldAudio, nullptr, this, nullptr);
        }
        if (params.media.audio)
            connect(params.media.audio, &AudioOut::stopped, this, &VoiceBubble::onAudioStopped);
        // Playback does not move over to the new output. The bubble is left paused with its
        // position kept, and the next click goes on from there.
        if (_playing) {
            _controller->pause();
            _playing = false;
        }
    }
    // Replaced only now, because the steps above still compare with the old values, and pause(),
    // if a stop signal leads there, must still find the old output.
    _params = std::move(params);
    refreshButton();
    _bar->update();
}

QString VoiceBubble::durationText() const
{
    return formatDuration(_audioDuration);
}

QUrl VoiceBubble::url() const
{
    // Worked out at each call, so it follows a change made by setParams().
    return QUrl(resolved(_params.resolveMediaUrl, metaText(_params.message, "fileUrl")));
}

void VoiceBubble::setAnimationDuration(std::chrono::milliseconds duration)
{
    // At least 1 ms, even for zero or a negative time. Only the animation changes; the shown
    // length and the start offset of the sound still use _audioDuration.
    _controller->setDuration(static_cast<int>(std::max<qint64>(1, duration.count())));
}

// To be called after each change of _playing, on which icon, tool tip and accessible name depend.
void VoiceBubble::refreshButton()
{
    const QColor cyan = AppColors::infoCyan;
    _playButton->setIcon(chatGlyphIcon(_playing ? ChatGlyph::pause : ChatGlyph::play, cyan, 26));
    _playButton->setToolTip(_playing ? QStringLiteral("Pause") : QStringLiteral("Abspielen"));
    _playButton->setAccessibleName(_playButton->toolTip());
}

// Gives the recording to `use`, or nothing if it cannot be had. With cached bytes or no way to
// fetch, `use` runs before this returns; otherwise it runs when the fetch answers. Callers must
// cope with both.
void VoiceBubble::withBytes(std::function<void(std::optional<QByteArray>)> use)
{
    if (_bytes) {
        use(_bytes);
        return;
    }
    const QUrl address = url();
    if (!_params.media.fetcher || address.isEmpty()) {
        use(std::nullopt);
        return;
    }
    _params.media.fetcher->fetch(address, this, [this, use = std::move(use)](std::optional<QByteArray> bytes) {
        // Only a success is kept, so a later click after a failure fetches again. Playing and
        // saving share these bytes.
        if (bytes)
            _bytes = bytes;
        use(std::move(bytes));
    });
}

void VoiceBubble::togglePlay()
{
    if (_playing) {
        pause();
        return;
    }
    // Further clicks during a fetch are dropped, or each would start its own playback when its
    // bytes arrive.
    if (_fetching)
        return;
    if (!_params.media.audio) {
        // No speaker layer (a preview): the bar alone shows the length.
        _playing = true;
        runAnimationFromProgress();
        refreshButton();
        return;
    }
    // Set before the call: withBytes() may answer at once, and the answer clears the flag.
    _fetching = true;
    const QString id = _params.message.id();
    withBytes([this, id](std::optional<QByteArray> bytes) {
        // Cleared before the checks below, so none of the early returns leaves the button dead.
        _fetching = false;
        // setParams() may have put another message into the bubble during the fetch; the late
        // bytes are then not played.
        if (id != _params.message.id())
            return;
        if (!bytes) {
            NoticeBar::show(this, QStringLiteral("Sprachnachricht konnte nicht geladen werden"), AppColors::alertRed);
            return;
        }
        startPlayback(*bytes);
    });
}

void VoiceBubble::startPlayback(const QByteArray &wav)
{
    // The sound starts where the bar stands: a progress of 0.25 in an 8 second message gives 2000
    // ms.
    const auto from = std::chrono::milliseconds(static_cast<qint64>(_progress * _audioDuration * 1000));
    if (!_params.media.audio || !_params.media.audio->play(this, wav, PlayOptions{.start = from})) {
        NoticeBar::show(this, QStringLiteral("Sprachnachricht konnte nicht abgespielt werden"), AppColors::alertRed);
        return;
    }
    // Set only once the output has accepted the sound. After a refusal the bubble stays stopped at
    // its old position, and a stop signal during play() is ignored.
    _playing = true;
    runAnimationFromProgress();
    refreshButton();
}

void VoiceBubble::runAnimationFromProgress()
{
    // Read before the restart, because start() goes back to 0 and valueChanged can then overwrite
    // _progress. The animation's own length is used, which setAnimationDuration() may have made
    // differ from that of the sound.
    const int at = static_cast<int>(_progress * _controller->duration());
    _controller->stop();
    _controller->start();
    // Has to follow start(), which would throw the position away.
    _controller->setCurrentTime(at);
}

void VoiceBubble::onAudioStopped(QObject *owner, bool reachedEnd)
{
    // Skips the stops of other owners, and those that arrive when this bubble is no longer
    // playing.
    if (owner != this || !_playing)
        return;
    // A sound that ran to its end rewinds the bubble; one cut short keeps its place, so it can be
    // resumed.
    if (reachedEnd)
        finish();
    else
        pause();
}

// The sound is stopped, not held: _progress alone remembers the place, and the next play passes it
// as the start offset.
void VoiceBubble::pause()
{
    // Qt warns when a stopped animation is paused.
    if (_controller->state() == QAbstractAnimation::Running)
        _controller->pause();
    if (_params.media.audio)
        _params.media.audio->stop(this);
    _playing = false;
    refreshButton();
}

void VoiceBubble::finish()
{
    _controller->stop();
    _playing = false;
    // Reset after the animation has stopped, so no value from it can overwrite the 0.
    _progress = 0;
    refreshButton();
    // Stopping brings no new value, so the emptied bar must be repainted by hand.
    _bar->update();
}

void VoiceBubble::save()
{
    // The name comes from the sender, so folders are removed: "a/b.wav" suggests "b.wav". Empty
    // names and names with a leading dot, ".." among them, give way to a fixed one.
    QString suggested = QFileInfo(metaText(_params.message, "fileName")).fileName();
    if (suggested.isEmpty() || suggested.startsWith(QLatin1Char('.')))
        suggested = QStringLiteral("Sprachnachricht.wav");
    std::optional<QString> path;
    // A picker in the parameters replaces the file dialog. No path or an empty one means the
    // choice was called off, and nothing is fetched or written.
    if (_params.media.pickSavePath) {
        path = _params.media.pickSavePath(this, suggested);
    } else {
        const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Sprachnachricht speichern"), suggested);
        if (!chosen.isEmpty())
            path = chosen;
    }
    if (!path || path->isEmpty())
        return;
    // Shown before the bytes are asked for, since the fetch may take a while.
    NoticeBar::show(this, QStringLiteral("Sprachnachricht wird gespeichert..."), AppColors::infoCyan, savingNoticeTime);
    const QString target = *path;
    withBytes([this, target](std::optional<QByteArray> bytes) { writeFile(target, bytes); });
}

void VoiceBubble::writeFile(const QString &path, const std::optional<QByteArray> &bytes)
{
    bool ok = false;
    if (bytes) {
        // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed
        // save leaves an existing file as it was. A short write counts as a failure as well.
        QSaveFile file(path);
        ok = file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.commit();
    }
    if (ok)
        NoticeBar::show(this, QStringLiteral("Sprachnachricht gespeichert"), AppColors::onlineGreen);
    else
        NoticeBar::show(this, QStringLiteral("Sprachnachricht konnte nicht gespeichert werden"), AppColors::alertRed);
}

void VoiceBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppColors::withOpacity(AppColors::infoCyan, 0.4), 1));
    p.setBrush(_params.isOutgoing ? AppColors::deepBlack : AppColors::raisedGrey);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppShape::chipRadius, AppShape::chipRadius);
    // The bar is drawn here so that it needs no class of its own.
    const QRectF bar = QRectF(_bar->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::withOpacity(AppColors::infoCyan, 0.15));
    p.drawRoundedRect(bar, 2, 2);
    // At 0 nothing is drawn; at 0.5 the bright part covers the left half of the pale bar.
    if (_progress > 0) {
        p.setBrush(AppColors::infoCyan);
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * _progress, bar.height()), 2, 2);
    }
}

// ---- ImageLightbox ------------------------------------------------------------------------------

ImageLightbox::ImageLightbox(QString imageUrl, std::function<void()> onClose, ImageLoader *images, QWidget *parent)
    : QWidget(parent), _url(std::move(imageUrl)), _onClose(std::move(onClose)), _close(new QToolButton(this)),
      _spinner(new LoadingSpinner(36, this))
{
    // The view takes the focus itself so that Escape reaches keyPressEvent(). The close button
    // below refuses focus so that a click on it does not draw the keys away.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Bildansicht"));
    setObjectName(QStringLiteral("ImageLightbox"));
    _close->setObjectName(QStringLiteral("ImageLightboxClose"));
    _close->setFixedSize(40, 40);
    _close->setIcon(chatGlyphIcon(ChatGlyph::close, AppColors::accentOrange, 22));
    _close->setIconSize(QSize(22, 22));
    _close->setToolTip(QStringLiteral("Schließen (Esc)"));
    _close->setAccessibleName(QStringLiteral("Schließen"));
    _close->setFocusPolicy(Qt::NoFocus);
    _close->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: %3px; }")
                              .arg(AppColors::css(AppColors::withOpacity(AppColors::deepBlack, 0.7)),
                                   AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.5)))
                              .arg(AppShape::controlRadius));
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
    });
    const QUrl address(_url);
    // Without a loader or an acceptable address the view goes straight to its broken state, and no
    // load is started.
    if (!images || _url.isEmpty() || !images->accepts(address)) {
        _state = State::broken;
        _spinner->hide();
        return;
    }
    images->load(address, this, [this](std::optional<QImage> image) {
        // Hidden, not deleted: resizeEvent() goes on moving the spinner without testing the
        // pointer.
        _spinner->hide();
        if (!image || image->isNull()) {
            _state = State::broken;
        } else {
            _image = std::move(*image);
            _state = State::picture;
        }
        update();
    });
}

// The whole picture at zoom 1, centred and with its proportions kept. The smaller factor makes
// both sides fit: 1000x500 in an 800x600 view has 0.8 and 1.2, so it becomes 800x400 at 0, 100.
// Small pictures are enlarged by the same rule.
QRectF ImageLightbox::fittedRect() const
{
    if (_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF img = _image.size();
    const qreal scale = std::min(width() / img.width(), height() / img.height());
    const QSizeF fitted = img * scale;
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

// The rectangle that is painted: the fitted size times the zoom, around the view's centre shifted
// by the pan. At zoom 2 without pan, the 800x400 of an 800x600 view becomes 1600x800 at about
// -400, -100.
QRectF ImageLightbox::imageRect() const
{
    const QRectF fit = fittedRect();
    if (fit.isEmpty())
        return {};
    const QPointF centre = QRectF(rect()).center() + _pan;
    const QSizeF size = fit.size() * _zoom;
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

void ImageLightbox::clampPan()
{
    // The picture may move only as far as it stands out of the area, so it never leaves it.
    const QSizeF size = fittedRect().size() * _zoom;
    // Half of what stands out is the furthest move: 1600 px in an 800 px view allow 400 either
    // way. A side that fits allows 0, which puts the picture back in the middle.
    const qreal maxX = std::max(0.0, (size.width() - width()) / 2);
    const qreal maxY = std::max(0.0, (size.height() - height()) / 2);
    _pan.setX(std::clamp(_pan.x(), -maxX, maxX));
    _pan.setY(std::clamp(_pan.y(), -maxY, maxY));
}

void ImageLightbox::zoomBy(qreal factor, QPointF around)
{
    // A factor of 0 or less has no meaning as a zoom and would turn up as a false step to the
    // minimum.
    if (_state != State::picture || factor <= 0)
        return;
    const qreal next = std::clamp(_zoom * factor, minZoom, maxZoom);
    // The factor left after clamping. Using the requested one would make the picture slide at the
    // zoom limits, where its size no longer changes.
    const qreal applied = next / _zoom;
    // Keep the point under the pointer where it is.
    const QPointF centre = QRectF(rect()).center() + _pan;
    // With the centre at 400, the pointer at 500 and a factor of 2, the point under the pointer
    // would move to 600; shifting the centre by -100 brings it back to 500.
    _pan += (around - centre) * (1 - applied);
    _zoom = next;
    // Zooming out narrows the allowed range, so the old pan may now be too large. At the edges
    // this takes precedence over holding the pointer's spot.
    clampPan();
    update();
}

void ImageLightbox::panBy(QPointF delta)
{
    if (_state != State::picture)
        return;
    _pan += delta;
    clampPan();
    update();
}

void ImageLightbox::resetView()
{
    _zoom = 1.0;
    _pan = {};
    update();
}

void ImageLightbox::resizeEvent(QResizeEvent *)
{
    _close->move(width() - 12 - _close->width(), 12);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    // The allowed pan depends on the size of the view, so it is checked again after each resize.
    clampPan();
}

void ImageLightbox::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
    // Once more after the first frame, when the window has settled which widget has focus.
    QTimer::singleShot(0, this, [self = QPointer<ImageLightbox>(this)] {
        if (self && self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
    });
}

void ImageLightbox::keyPressEvent(QKeyEvent *event)
{
    // Key repeats are left out, so holding Escape asks to close only once.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        event->accept();
        if (_onClose)
            _onClose();
        return;
    }
    // Other keys are passed on to the parent.
    event->ignore();
}

void ImageLightbox::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    // A purely sideways scroll is not a zoom and goes on to the parent.
    if (steps == 0) {
        event->ignore();
        return;
    }
    // A usual wheel notch reports 120, which gives a factor of about 1.2; -120 gives the inverse,
    // so a notch up and one down cancel out. Small steps of a touchpad zoom finely by the same
    // formula.
    zoomBy(std::pow(1.0015, steps), event->position());
    event->accept();
}

void ImageLightbox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _state == State::picture) {
        // A set _dragFrom means that a drag is running; the move and release handlers go by it
        // alone.
        _dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ImageLightbox::mouseMoveEvent(QMouseEvent *event)
{
    if (_dragFrom) {
        panBy(event->position() - *_dragFrom);
        // Moved along with the pointer, because panBy() takes the step since the last event, not
        // the whole way since the press.
        _dragFrom = event->position();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void ImageLightbox::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button does not end the drag.
    if (_dragFrom && event->button() == Qt::LeftButton) {
        _dragFrom.reset();
        unsetCursor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ImageLightbox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Goes back to the fitted picture. Qt sends the second press of a double click here instead of
    // to mousePressEvent(), so it starts no drag.
    resetView();
    event->accept();
}

void ImageLightbox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    if (_state == State::picture) {
        // The rectangle may be larger than the view; what stands out is clipped at the widget's
        // edge.
        p.drawImage(imageRect(), _image);
    } else if (_state == State::broken) {
        QFont font = AppTheme::textStyle(12);
        const QFontMetrics fm(font);
        // Glyph, gap and text are centred as one block. While loading, neither branch runs and the
        // spinner stands alone on black.
        const qreal total = 64 + 12 + fm.height();
        const qreal top = (height() - total) / 2;
        paintChatGlyph(p, QRectF((width() - 64) / 2.0, top, 64, 64), ChatGlyph::brokenImage, AppColors::alertRed);
        p.setFont(font);
        p.setPen(AppColors::alertRed);
        p.drawText(QRectF(0, top + 64 + 12, width(), fm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("Bild konnte nicht geladen werden"));
    }
}

} // namespace korvelin::ui
