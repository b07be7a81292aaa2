/*
 * Builds a modal sheet at the bottom edge of a window from rows that paint themselves. The caller
 * creates the sheet on the heap, fills its single column with a title, entries and other content,
 * and calls openAt() last, because the sheet's height and position are worked out there from what
 * the column holds. A click on an entry closes the sheet, which schedules its deletion, and then
 * runs the entry's action.
 */
#include "common/bottom_sheet.h"

#include "theme/app_theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin::ui {

ActionEntry::ActionEntry(const QIcon &icon, const QString &text, const QColor &color, int height,
                         QWidget *parent)
    : QAbstractButton(parent), _color(color)
{
    setIcon(icon);
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    // Repaints the row when the pointer enters or leaves, which the underMouse() tint in
    // paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(AppTheme::textStyle(14));
}

QSize ActionEntry::sizeHint() const
{
    const int label = fontMetrics().horizontalAdvance(text());
    // Left margin, icon, gap, label, right margin, the same figures paintEvent() draws with. A 300
    // px label asks for 384 px; a 200 px one would need 284 and gets the minimum of 320.
    return {std::max(320, 16 + 20 + 32 + label + 16), height()};
}

void ActionEntry::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus tints the row as hovering does; a press doubles the strength.
    if (underMouse() || isDown() || hasFocus())
        p.fillRect(rect(), AppColors::withOpacity(_color, isDown() ? 0.12 : 0.06));
    icon().paint(&p, QRect(16, (height() - 20) / 2, 20, 20));
    p.setFont(font());
    p.setPen(_color);
    p.drawText(QRectF(16 + 20 + 32, 0, width() - 84, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

BottomSheet::BottomSheet(qreal cornerRadius, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _radius(cornerRadius),
      _column(new QVBoxLayout(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    _column->setContentsMargins(0, 16, 0, 16);
    _column->setSpacing(0);
}

void BottomSheet::setTitle(const QString &title)
{
    setWindowTitle(title);
    auto *label = new QLabel(title, this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::textStyle(16, QFont::Bold));
    label->setStyleSheet(QStringLiteral("color: %1; padding: 4px 16px 12px 16px;")
                             .arg(AppColors::css(AppColors::accentOrange)));
    // Index 0 keeps the title on top even when entries were added before it.
    _column->insertWidget(0, label);
}

QAbstractButton *BottomSheet::addEntry(const QIcon &icon, const QString &text, const QColor &color,
                                       const QString &objectName, std::function<void()> action)
{
    auto *entry = new ActionEntry(icon, text, color, 48, this);
    entry->setObjectName(objectName);
    _column->addWidget(entry);
    _entries << entry;
    connect(entry, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        // The sheet closes first, then the entry's action runs (the sheet may already be gone).
        auto act = action;
        // The local copy is needed because the captured action belongs to the connection and dies
        // with the sheet. Nothing after this call may use the sheet.
        close();
        if (act)
            act();
    });
    return entry;
}

void BottomSheet::addContent(QWidget *content)
{
    _column->addWidget(content);
}

void BottomSheet::openAt(QWidget *context)
{
    // Without a context the sheet keeps its own size and position.
    if (QWidget *window = context ? context->window() : nullptr) {
        const int w = std::min(window->width(), 640);
        setFixedWidth(w);
        // The height must be settled before move() subtracts it. In a 1000 px wide window the
        // sheet is 640 wide and starts 180 px from the left.
        adjustSize();
        const QPoint bottom = window->mapToGlobal(QPoint((window->width() - w) / 2, window->height()));
        move(bottom.x(), bottom.y() - height());
    }
    open();
}

QStringList BottomSheet::entryTexts() const
{
    QStringList out;
    for (auto *e : _entries)
        out << e->text();
    return out;
}

QAbstractButton *BottomSheet::entry(const QString &text) const
{
    for (auto *e : _entries)
        if (e->text() == text)
            return e;
    return nullptr;
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const qreal d = 2 * _radius;
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + _radius);
    // From the left side (180 degrees) clockwise to the top; the second arc goes on from 90 to 0.
    // The bottom corners stay square.
    path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    path.lineTo(r.right() - _radius, r.top());
    path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, AppColors::surface);
    // The grab handle.
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::lineGrey);
    p.drawRoundedRect(QRectF(r.center().x() - 16, 6, 32, 4), 2, 2);
}

} // namespace korvelin::ui
