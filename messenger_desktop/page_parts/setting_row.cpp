/*
 * Lays out a clickable row whose labels show the text while the button itself paints just a
 * highlight under the mouse. The constructor makes the layout that setLeading() and setTrailing()
 * later insert into, so those casts rely on it staying a QHBoxLayout.
 */
#include "page_parts/setting_row.h"

#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

SettingRow::SettingRow(const Look &look, QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the mouse enters or leaves, which paintEvent() needs to show
    // and clear the highlight.
    setAttribute(Qt::WA_Hover);
    setText(look.title);
    setAccessibleName(look.title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(look.title, AppTheme::textStyle(14, QFont::Bold), look.titleColor));
    // Without a subtitle no label is made: subtitle() then returns an empty string and
    // subtitleLabel() null.
    if (!look.subtitle.isEmpty()) {
        _subtitle = wrappedPlainLabel(look.subtitle, AppTheme::textStyle(12), look.subtitleColor);
        texts->addWidget(_subtitle);
    }
    row->addLayout(texts, 1);
}

// Meant for one call per row, as an earlier widget is not removed. Index 0 puts it before the
// texts, so leading and trailing may be set in either order.
void SettingRow::setLeading(QWidget *widget)
{
    _leading = widget;
    static_cast<QHBoxLayout *>(layout())->insertWidget(0, widget, 0, Qt::AlignVCenter);
}

void SettingRow::setTrailing(QWidget *widget)
{
    _trailing = widget;
    static_cast<QHBoxLayout *>(layout())->addWidget(widget, 0, Qt::AlignVCenter);
}

QString SettingRow::subtitle() const
{
    return _subtitle ? _subtitle->text() : QString();
}

void SettingRow::paintEvent(QPaintEvent *)
{
    if (!underMouse())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::withOpacity(AppColors::accentOrange, 0.06));
    p.drawRoundedRect(QRectF(rect()), AppShape::controlRadius, AppShape::controlRadius);
}

} // namespace korvelin
