/*
 * Frames a title, an optional content widget and an optional row of action widgets as a frameless
 * dialog that paints its own background. The constructor builds the whole layout and takes over
 * the widgets passed in. The static helpers make matching buttons and text to pass to it. They
 * connect nothing, so the caller ties each button's click to accepting, rejecting or other work.
 */
#include "common/glass_dialog.h"

#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin::ui {

GlassDialog::GlassDialog(const QString &title, QWidget *content, const QList<QWidget *> &actions,
                         const QColor &accentColor, std::optional<Qt::Alignment> actionsAlignment, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _accent(accentColor)
{
    // Leaves the area outside the rounded corners see-through, since paintEvent() fills only the
    // rounded box.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setWindowTitle(title);
    setMinimumWidth(320);
    setMaximumWidth(560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);

    _title = new QLabel(title, this);
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    _title->setFont(AppTheme::textStyle(16, QFont::Bold));
    QPalette tp = _title->palette();
    tp.setColor(QPalette::WindowText, accentColor);
    _title->setPalette(tp);
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(accentColor)));
    _title->setAccessibleName(title);
    layout->addWidget(_title);

    // A null content leaves the title directly above the actions.
    if (content) {
        content->setParent(this);
        layout->addWidget(content);
    }
    if (!actions.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        const Qt::Alignment align = actionsAlignment.value_or(Qt::AlignRight);
        // The stretches push the buttons into place: one before them for right, one after them for
        // left, both for centred. With no alignment given only the first is added.
        if (align & (Qt::AlignRight | Qt::AlignHCenter))
            row->addStretch(1);
        for (QWidget *a : actions) {
            a->setParent(this);
            row->addWidget(a);
        }
        if (align & (Qt::AlignLeft | Qt::AlignHCenter))
            row->addStretch(1);
        layout->addLayout(row);
    }
}

void GlassDialog::setDismissOnOutsideClick(bool dismiss)
{
    // Read first, because setWindowFlags() hides the window; a dialog that was open is shown again
    // at the end. The modality also has to change while the window is hidden, as it has no effect
    // on a visible one.
    const bool visible = isVisible();
    setWindowFlags((dismiss ? Qt::Popup : Qt::Dialog) | Qt::FramelessWindowHint);
    setModal(!dismiss);
    if (visible)
        show();
}

void GlassDialog::setCornerRadius(qreal radius)
{
    _radius = radius;
    update();
}

QColor GlassDialog::borderColor()
{
    // The frame is the same orange in every dialog; the accent passed to the constructor colours
    // only the title.
    return AppColors::accentOrange;
}

QString GlassDialog::cancelButtonStyle()
{
    // The weight is stated here because a style sheet outranks the font set on the button.
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 8px 12px;"
                          " font-weight: normal; }"
                          "QPushButton:hover { background: %2; border-radius: 12px; }")
        .arg(AppColors::css(AppColors::textGrey), AppColors::css(AppColors::withOpacity(AppColors::textGrey, 0.12)));
}

QString GlassDialog::destructiveButtonStyle()
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                          " padding: 8px 16px; font-weight: bold; }")
        .arg(AppColors::css(AppColors::alertRed));
}

QPushButton *GlassDialog::cancelButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFont(AppTheme::textStyle(14));
    b->setStyleSheet(cancelButtonStyle());
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QPushButton *GlassDialog::destructiveButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFont(AppTheme::textStyle(14, QFont::Bold));
    b->setStyleSheet(destructiveButtonStyle());
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel *GlassDialog::textContent(const QString &text, const QColor &color, qreal pixelSize)
{
    // Created without a parent: the label belongs to the caller until a dialog takes it as
    // content.
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(AppTheme::textStyle(pixelSize));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(color)));
    return l;
}

void GlassDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the 1 px pen, centred on the outline, covers exactly the outermost
    // pixels. A 320 px wide dialog gets its outline from 0.5 to 319.5; on the bare rectangle half
    // the line would be cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(borderColor(), 1));
    p.setBrush(AppColors::surface);
    p.drawRoundedRect(box, _radius, _radius);
}

} // namespace korvelin::ui
