/*
 * Paints a square tile with one kind of content and can set an online dot on its corner. content()
 * chooses in a fixed order: child, icon, loading, picture, initial. The constructor starts an
 * image load only if no child or icon would take precedence, and the callback stores the image and
 * repaints. A failed load leaves the picture null, so the tile falls back to the initial.
 */
#include "common/avatar_tile.h"

#include "common/image_loader.h"
#include "theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <cmath>

namespace korvelin::ui {

// Takes the first grapheme, not the first code unit, so an emoji or a letter with a combining
// accent is not cut apart. "  anna" gives "A"; a missing or blank name gives "?".
QString AvatarTile::initialFor(const std::optional<QString> &name)
{
    if (!name)
        return QStringLiteral("?");
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    const QString first = end > 0 ? trimmed.left(end) : trimmed.left(1);
    return first.toUpper();
}

qreal AvatarTile::cornerRadiusFor(qreal size)
{
    return size >= 40 ? AppShape::tileRadius : AppShape::controlRadius;
}

AvatarTile::AvatarTile(Params params, ImageLoader *images, QWidget *child, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _child(child)
{
    // A fractional size is rounded up so that nothing is cut off: 35.5 gives a 36 px widget, while
    // painting still uses 35.5.
    const int edge = int(std::ceil(_params.size));
    setFixedSize(edge, edge);
    if (_child) {
        _child->setParent(this);
        // Changing the parent hides a widget, so it has to be shown again.
        _child->show();
    }
    if (!_child && !_params.icon && _params.imageUrl && !_params.imageUrl->isEmpty() && images) {
        // Set before load(), so that a callback running within that call would not have its false
        // overwritten.
        _loading = true;
        images->load(QUrl(*_params.imageUrl), this, [this](std::optional<QImage> image) {
            _loading = false;
            if (image && !image->isNull())
                _picture = *image;
            update();
        });
    }
}

QColor AvatarTile::foregroundColor() const
{
    return _params.foregroundColor.value_or(AppColors::accentOrange);
}

AvatarTile::Content AvatarTile::content() const
{
    if (_child)
        return Content::child;
    if (_params.icon)
        return Content::icon;
    if (_loading)
        return Content::loading;
    if (!_picture.isNull())
        return Content::picture;
    return Content::initial;
}

// The child keeps its size hint and is centred, not stretched to the tile.
void AvatarTile::resizeEvent(QResizeEvent *)
{
    if (_child)
        _child->setGeometry((width() - _child->sizeHint().width()) / 2, (height() - _child->sizeHint().height()) / 2,
                            _child->sizeHint().width(), _child->sizeHint().height());
}

void AvatarTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal s = _params.size;
    const QRectF square(0, 0, s, s);
    QPainterPath clip;
    clip.addRoundedRect(square, cornerRadius(), cornerRadius());
    // The clip rounds the corners of the background and of a picture alike.
    p.setClipPath(clip);
    p.fillRect(square, _params.backgroundColor);
    switch (content()) {
    case Content::child:
    case Content::loading:
        return;
    case Content::icon: {
        const qreal e = s / 2;
        paintIcon(p, QRectF((s - e) / 2, (s - e) / 2, e, e), *_params.icon, foregroundColor());
        return;
    }
    case Content::picture: {
        // Scale to cover the square, cutting the longer side evenly.
        const QSizeF img = _picture.size();
        // The larger factor covers the square. For a 200 x 100 image in a 40 px tile it is 0.4:
        // drawn at 80 x 40 from x = -20, it loses 20 px on either side to the clip.
        const qreal scale = std::max(s / img.width(), s / img.height());
        const QSizeF drawn = img * scale;
        p.drawImage(QRectF((s - drawn.width()) / 2, (s - drawn.height()) / 2, drawn.width(), drawn.height()),
                    _picture);
        return;
    }
    case Content::initial: {
        QFont f = AppTheme::textStyle(0.42 * s, QFont::Bold, 0);
        p.setFont(f);
        p.setPen(foregroundColor());
        p.drawText(square, Qt::AlignCenter, initialFor(_params.name));
        return;
    }
    }
}

OnlineDot::OnlineDot(const QColor &ringColor, qreal ringWidth, QWidget *parent)
    : QWidget(parent), _ring(ringColor), _ringWidth(ringWidth)
{
    // The dot lies over the avatar's corner; mouse events pass through to what is beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OnlineDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(_ring);
    // The ring is a full disc with a smaller green one on top: at 14 px and a ring of 2, the green
    // is 10 px wide.
    p.drawEllipse(dot);
    p.setBrush(AppColors::onlineGreen);
    p.drawEllipse(dot.adjusted(_ringWidth, _ringWidth, -_ringWidth, -_ringWidth));
}

// Takes the avatar as its child; it must not be null, as it is used at once.
AvatarTileWithStatus::AvatarTileWithStatus(AvatarTile *avatar, bool online, const QColor &ringColor, QWidget *parent)
    : QWidget(parent), _avatar(avatar), _online(online), _ring(ringColor)
{
    _avatar->setParent(this);
    _avatar->move(0, 0);
    _avatar->show();
    // The extra 2 px let the dot stick out past the lower right corner.
    const int edge = _avatar->width() + 2;
    setFixedSize(edge, edge);
    if (_online) {
        // A widget of its own above the avatar: a parent paints below its children.
        auto *dot = new OnlineDot(_ring, 2, this);
        dot->setGeometry(dotRect().toAlignedRect());
        dot->raise();
    }
}

qreal AvatarTileWithStatus::dotDiameterFor(qreal avatarSize)
{
    // Sizes 30, 36 and 60 give 9, 9.36 and 14.
    return std::clamp(avatarSize * 0.26, 9.0, 14.0);
}

QRectF AvatarTileWithStatus::dotRect() const
{
    if (!_online)
        return {};
    const qreal s = _avatar->params().size;
    const qreal d = dotDiameterFor(s);
    // Places the dot flush with the wrapper's lower right corner: for size 100 it runs from 88 to
    // 102.
    return QRectF(s + 2 - d, s + 2 - d, d, d);
}

} // namespace korvelin::ui
