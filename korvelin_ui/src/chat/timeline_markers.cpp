/*
 * Builds and paints three kinds of timeline row. The two label rows work out their text once in
 * the constructor through labelFor(), fix their height from sizeHint(), and at every paint measure
 * the text again to centre a chip around it, so the paddings in sizeHint() and paintEvent() have
 * to fit each other. The notice row is assembled from child widgets instead: its kind is first
 * mapped to a Look, and icon, text colour and border follow from that Look.
 */
#include "chat/timeline_markers.h"

#include "common/icons.h"
#include "theme/app_theme.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace korvelin::ui {

namespace {
// Days are compared in local time, so a row changes day at the user's midnight: 23:30 UTC on 4
// March is already 5 March in a zone one hour ahead.
QDate localDate(const Timestamp &t)
{
    const auto f = t.toLocal().fields();
    return QDate(f.year, f.month, f.day);
}
} // namespace

// ---------------------------------------------------------------------------------------------
QString DateSeparator::labelFor(const Timestamp &day, const Clock &clock)
{
    const QDate date = localDate(day);
    const QDate today = localDate(clock.now());
    if (date == today)
        return QStringLiteral("Heute");
    // Date arithmetic carries over month ends: on 1 March 2024 this matches 29 February.
    if (date == today.addDays(-1))
        return QStringLiteral("Gestern");
    return QStringLiteral("%1.%2.%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

// The label is fixed against the clock at construction; the row does not follow a later change of
// day.
DateSeparator::DateSeparator(const Timestamp &day, const Clock &clock, QWidget *parent)
    : QWidget(parent), _label(labelFor(day, clock))
{
    setAccessibleName(_label);
    setFont(AppTheme::textStyle(11));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The font has to be set before this, because sizeHint() measures with font().
    setFixedHeight(sizeHint().height());
}

QSize DateSeparator::sizeHint() const
{
    const QFontMetrics fm(font());
    // The text gets 12 px on both sides and 4 px above and below for the chip; the last 24 is free
    // space around it. A font height of 14 gives a 22 px chip in a 46 px row.
    return {fm.horizontalAdvance(_label) + 24, fm.height() + 8 + 24};
}

void DateSeparator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const int w = fm.horizontalAdvance(_label) + 24;
    const int h = fm.height() + 8;
    // Centring splits the free space evenly: in a 46 px row a 22 px chip starts at 12.
    const QRectF chip((width() - w) / 2.0, (height() - h) / 2.0, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::surface);
    p.drawRoundedRect(chip, AppShape::controlRadius, AppShape::controlRadius);
    p.setFont(font());
    p.setPen(AppColors::textGrey);
    p.drawText(chip, Qt::AlignCenter, _label);
}

// ---------------------------------------------------------------------------------------------
QString UnreadDivider::labelFor(int count)
{
    if (count < 1)
        return QStringLiteral("Ungelesene Nachrichten");
    if (count == 1)
        return QStringLiteral("1 ungelesene Nachricht");
    return QString::number(count) + QStringLiteral(" ungelesene Nachrichten");
}

UnreadDivider::UnreadDivider(int count, QWidget *parent) : QWidget(parent), _label(labelFor(count))
{
    setAccessibleName(_label);
    setFont(AppTheme::textStyle(10, QFont::Bold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QSize UnreadDivider::sizeHint() const
{
    const QFontMetrics fm(font());
    // The extra width leaves room for the lines beside the chip. At exactly this width the chip
    // starts at 26, so the left line runs from 12 to 18, and the right one mirrors it.
    return {fm.horizontalAdvance(_label) + 24 + 48, fm.height() + 8 + 16};
}

void UnreadDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const qreal w = fm.horizontalAdvance(_label) + 20;
    const qreal h = fm.height() + 8;
    const QRectF chip((width() - w) / 2.0, (height() - h) / 2.0, w, h);
    // A 1 px line is sharp when its centre lies in the middle of a pixel row: a height of 38 gives
    // 19.5, which fills row 19 and does not blur over two.
    const qreal y = std::floor(height() / 2.0) + 0.5;
    p.setPen(QPen(AppColors::withOpacity(AppColors::accentOrange, 0.25), 1));
    // The lines stop 8 px short of the chip. Its fill is mostly transparent, so a line drawn
    // straight through would show behind the text.
    p.drawLine(QPointF(12, y), QPointF(chip.left() - 8, y));
    p.drawLine(QPointF(chip.right() + 8, y), QPointF(width() - 12, y));
    p.setPen(QPen(AppColors::withOpacity(AppColors::accentOrange, 0.35), 1));
    p.setBrush(AppColors::withOpacity(AppColors::accentOrange, 0.12));
    // Half the pen's width is taken off at each edge, so the border lies fully inside the chip.
    p.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), AppShape::chipRadius, AppShape::chipRadius);
    p.setFont(font());
    p.setPen(AppColors::accentOrange);
    p.drawText(chip, Qt::AlignCenter, _label);
}

// ---------------------------------------------------------------------------------------------
namespace {

class NoticePill final : public QWidget {
public:
    NoticePill(QColor border, QWidget *parent) : QWidget(parent), _border(std::move(border)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_border, 0.5));
        p.setBrush(AppColors::withOpacity(AppColors::surface, 0.6));
        // The inset is half of the 0.5 px pen; without it the outer half of the border would be
        // cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), AppShape::chipRadius,
                          AppShape::chipRadius);
    }

private:
    QColor _border;
};

class IconMark final : public QWidget {
public:
    IconMark(IconKind kind, QColor color, QWidget *parent) : QWidget(parent), _kind(kind), _color(std::move(color))
    {
        setFixedSize(12, 12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintIcon(p, QRectF(0, 0, 12, 12), _kind, _color);
    }

private:
    IconKind _kind;
    QColor _color;
};

} // namespace

// An absent kind compares unequal to both strings and so ends as info, like an unknown one.
SystemNotice::Look SystemNotice::lookFor(const std::optional<QString> &kind)
{
    if (kind == QStringLiteral("device_added"))
        return Look::device;
    if (kind == QStringLiteral("knock"))
        return Look::knock;
    return Look::info;
}

// Knock and info share the grey; only their icons tell them apart.
QColor SystemNotice::color() const
{
    return _look == Look::device ? AppColors::accentOrange : AppColors::textGrey;
}

QColor SystemNotice::borderColor() const
{
    return _look == Look::device ? AppColors::withOpacity(AppColors::accentOrange, 0.5)
                                 : AppColors::withOpacity(AppColors::textGrey, 0.2);
}

// _look is set in the initialiser list because borderColor() and color() read it while the
// children are built.
SystemNotice::SystemNotice(const QString &text, const std::optional<QString> &kind, QWidget *parent)
    : QWidget(parent), _look(lookFor(kind))
{
    setAccessibleName(text);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    // Equal stretches on both sides keep the pill centred, while the pill itself has no stretch.
    row->addStretch(1);
    auto *pill = new NoticePill(borderColor(), this);
    auto *inner = new QHBoxLayout(pill);
    inner->setContentsMargins(10, 5, 10, 5);
    inner->setSpacing(6);
    const IconKind icon = _look == Look::device ? IconKind::devices
        : _look == Look::knock                  ? IconKind::raisedHand
                                                : IconKind::infoOutline;
    // Aligned to the top, the icon stays beside the first line when the text wraps.
    inner->addWidget(new IconMark(icon, color(), pill), 0, Qt::AlignTop | Qt::AlignHCenter);
    _text = new QLabel(text, pill);
    // Left to detect the format itself, QLabel would render text that looks like HTML as rich
    // text.
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignCenter);
    _text->setFont(AppTheme::textStyle(11));
    _text->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(color())));
    inner->addWidget(_text, 1);
    row->addWidget(pill, 0);
    row->addStretch(1);
}

} // namespace korvelin::ui
