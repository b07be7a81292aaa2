/*
 * Draws a button showing a small label above a large time, and reports clicks as a button does.
 * setTime() keeps the painted time, the button's text and its accessible name in step.
 */
#include "page_parts/time_box.h"

#include "theme/app_theme.h"

#include <QPainter>

namespace korvelin {

using namespace ui;

TimeBox::TimeBox(const QString &label, const QString &time, QWidget *parent)
    : QAbstractButton(parent), _label(label), _time(time)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTime(time);
}

void TimeBox::setTime(const QString &time)
{
    _time = time;
    setText(time);
    setAccessibleName(_label + QLatin1Char(' ') + time);
    update();
}

QSize TimeBox::sizeHint() const
{
    return {140, 78};
}

void TimeBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1-pixel frame on whole pixels: at width 140 it runs from 0.5
    // to 139.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(underMouse() ? AppColors::accentOrange : AppColors::lineGrey, 1));
    p.setBrush(AppColors::deepBlack);
    p.drawRoundedRect(box, AppShape::controlRadius, AppShape::controlRadius);
    p.setFont(AppTheme::textStyle(11));
    p.setPen(AppColors::textGrey);
    p.drawText(QRectF(0, 10, width(), 16), Qt::AlignHCenter | Qt::AlignVCenter, _label);
    p.setFont(AppTheme::textStyle(28, QFont::Bold));
    p.setPen(AppColors::accentOrange);
    // At the hinted height of 78 the label covers 10 to 26 and the time 28 to 68, leaving 10
    // pixels below.
    p.drawText(QRectF(0, 28, width(), 40), Qt::AlignHCenter | Qt::AlignVCenter, _time);
}

} // namespace korvelin
