/*
 * Shows one notice at a time as a child widget of a window. The public show functions meet in
 * present(), which retires the notice already there, builds the new one and shows it. The object
 * name ties this together: current() finds a notice by it, so a retired one must lose it. Geometry
 * comes from place(), run at construction and again whenever the window or the covered area moves
 * or changes size.
 */
#include "common/notice_bar.h"

#include "common/announce.h"
#include "theme/app_theme.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace korvelin::ui {

NoticeBar::NoticeBar(QWidget *window, QString text, QColor color, QColor background,
                     std::chrono::milliseconds duration, QWidget *area, int bottomClearance)
    : QWidget(window), _text(std::move(text)), _color(std::move(color)), _background(std::move(background)),
      _area(area), _bottomClearance(bottomClearance)
{
    setObjectName(QStringLiteral("korvelinNotice"));
    // Clicks pass through to the content the notice covers.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(AppTheme::textStyle(14));
    setAccessibleName(_text);
    window->installEventFilter(this);
    if (area && area != window)
        area->installEventFilter(this);
    place();
    raise();
    // The timer is bound to the notice, so it does nothing if a newer notice has already had this
    // one deleted.
    QTimer::singleShot(duration, this, &QObject::deleteLater);
}

NoticeBar *NoticeBar::current(QWidget *anyWidget)
{
    if (!anyWidget)
        return nullptr;
    return anyWidget->window()->findChild<NoticeBar *>(QStringLiteral("korvelinNotice"), Qt::FindDirectChildrenOnly);
}

NoticeBar *NoticeBar::show(QWidget *anyWidget, const QString &text, const QColor &color)
{
    return show(anyWidget, text, color, displayTime);
}

NoticeBar *NoticeBar::show(QWidget *anyWidget, const QString &text, const QColor &color,
                           std::chrono::milliseconds duration)
{
    return present(anyWidget, text, color, AppColors::surface, duration);
}

NoticeBar *NoticeBar::showIn(QWidget *area, const QString &text, const QColor &color, int bottomClearance,
                             std::optional<QColor> background)
{
    return present(area, text, color, background.value_or(AppColors::surface), displayTime, area, bottomClearance);
}

NoticeBar *NoticeBar::showOn(QWidget *anyWidget, const QString &text, const QColor &background,
                             const QColor &textColor)
{
    return present(anyWidget, text, textColor, background, displayTime);
}

NoticeBar *NoticeBar::present(QWidget *anyWidget, const QString &text, const QColor &color,
                              const QColor &background, std::chrono::milliseconds duration, QWidget *area,
                              int bottomClearance)
{
    if (!anyWidget)
        return nullptr;
    QWidget *window = anyWidget->window();
    if (NoticeBar *old = current(window)) {
        // deleteLater() leaves the old notice a child of the window until the event loop runs.
        // Without its name it can't be found by current() in the meantime, and hiding it takes it
        // off the screen at once.
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    auto *bar = new NoticeBar(window, text, color, background, duration, area, bottomClearance);
    // The static show() overloads of this class hide the inherited one, hence the qualified call.
    bar->QWidget::show();
    announce(bar);
    return bar;
}

bool NoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    // The area may be destroyed before the notice; its pointer is then null and only the window is
    // followed.
    if ((watched == parentWidget() || (watched == _area && _area)) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QWidget::eventFilter(watched, event);
}

// A text of several lines keeps them as laid out (left-aligned, so padded columns stay
// straight); a one-line text is centred.
static Qt::Alignment textAlignment(const QString &text)
{
    return text.contains(QLatin1Char('\n')) ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
}

// The added 32 and 28 are twice the 16 and 14 of padding in paintEvent(), so both places must
// change together. In an 800 by 600 window with no area or clearance, a text measured at 200 by 17
// gives a notice of 232 by 45 at x 284 and y 539, ending 16 above the lower edge. The 1 is added
// because QRect::bottom() is the last row inside, here 599.
void NoticeBar::place()
{
    QWidget *window = parentWidget();
    QRect bounds = window->rect();
    if (_area && _area != window)
        bounds = QRect(_area->mapTo(window, QPoint(0, 0)), _area->size());
    bounds.setBottom(bounds.bottom() - _bottomClearance);
    const QFontMetrics fm(font());
    // In a very narrow area the limit stays at 120, even if the notice then sticks out on both
    // sides.
    const int maxWidth = std::max(120, bounds.width() - 32);
    const QRect textRect = fm.boundingRect(QRect(0, 0, maxWidth - 32, 1000), Qt::TextWordWrap, _text);
    const int w = std::min(maxWidth, textRect.width() + 32);
    const int h = textRect.height() + 28;
    setGeometry(bounds.left() + (bounds.width() - w) / 2, bounds.bottom() + 1 - h - 16, w, h);
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A see-through tint lies on the surface colour, so the page does not shine through the text.
    p.setBrush(AppColors::surface);
    p.drawRoundedRect(QRectF(rect()), AppShape::surfaceRadius, AppShape::surfaceRadius);
    p.setBrush(_background);
    p.drawRoundedRect(QRectF(rect()), AppShape::surfaceRadius, AppShape::surfaceRadius);
    p.setPen(_color);
    p.drawText(rect().adjusted(16, 14, -16, -14), textAlignment(_text) | Qt::TextWordWrap, _text);
}

} // namespace korvelin::ui
