/*
 * Counts a message's reactions per emoji, builds a clickable chip for each emoji and flows the
 * chips over as many lines as the width needs. The grouping happens once, in the row's
 * constructor; a later resize only moves the existing chips. Measuring a height and moving the
 * chips both go through place(), so the height reported for a width matches the positions given at
 * that width.
 */
#include "chat/reaction_row.h"

#include "common/peer_text.h"
#include "theme/app_theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace korvelin::ui {

ReactionChip::ReactionChip(QString emoji, int count, bool mine, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _emoji(shownCut(emoji, kShownEmojiLength)), _count(count), _mine(mine),
      _fade(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(_emoji + QLatin1Char(' ') + QString::number(_count));
    _fade->setDuration(200);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
    // Emoji and count are set by now and do not change later, so the fixed size keeps matching the
    // sizeHint() that the row lays out by.
    setFixedSize(sizeHint());
}

QSize ReactionChip::sizeHint() const
{
    const QFontMetrics emoji(AppTheme::emojiStyle(13));
    const QFontMetrics count(AppTheme::textStyle(11, QFont::Bold));
    // Must agree with the offsets in paintEvent(): an emoji 18 px and a count 7 px wide give 8 +
    // 18 + 4 + 7 + 8 = 45 px, with the count drawn from x = 30.
    const int w = 8 + emoji.horizontalAdvance(_emoji) + 4 + count.horizontalAdvance(QString::number(_count)) + 8;
    const int h = 3 + std::max(emoji.height(), count.height()) + 3;
    return QSize(w, h);
}

void ReactionChip::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    _fade->stop();
    _fade->setStartValue(0.0);
    _fade->setEndValue(1.0);
    _fade->start();
    QAbstractButton::enterEvent(event);
}

void ReactionChip::leaveEvent(QEvent *event)
{
    _hovered = false;
    _fade->stop();
    _fade->setStartValue(1.0);
    _fade->setEndValue(0.0);
    _fade->start();
    QAbstractButton::leaveEvent(event);
}

void ReactionChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    QColor border;
    QColor countColor;
    if (_mine) {
        fill = AppColors::withOpacity(AppColors::accentOrange, 0.25);
        border = AppColors::accentOrange;
        countColor = AppColors::accentOrange;
    } else {
        // At rest the hover flag decides, so a chip that was never hovered, whose animation has
        // not run yet, is painted in deepBlack.
        const qreal t = _fade->state() == QAbstractAnimation::Running ? _fade->currentValue().toDouble() : (_hovered ? 1 : 0);
        const QColor a = AppColors::deepBlack;
        const QColor b = AppColors::raisedGrey;
        fill = QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t);
        border = AppColors::lineGrey;
        countColor = AppColors::textGrey;
    }
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const QFont emojiFont = AppTheme::emojiStyle(13);
    p.setFont(emojiFont);
    const int ew = QFontMetrics(emojiFont).horizontalAdvance(_emoji);
    p.drawText(QRect(8, 0, ew, height()), Qt::AlignVCenter | Qt::AlignLeft, _emoji);
    p.setFont(AppTheme::textStyle(11, QFont::Bold));
    p.setPen(countColor);
    p.drawText(QRect(8 + ew + 4, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(_count));
}

ReactionRow::ReactionRow(const Message &message, const QString &ownJid,
                         std::function<void(SignalReaction)> onReactionTap, QWidget *parent)
    : QWidget(parent)
{
    const ReactionMap reactions = message.reactions();
    if (reactions.isEmpty()) {
        hide();
        return;
    }
    QStringList order;
    QHash<QString, int> counts;
    for (const auto &entry : reactions) {
        if (!counts.contains(entry.emoji))
            order.append(entry.emoji);
        ++counts[entry.emoji];
    }
    const QString ownName = ownJid.section(QLatin1Char('@'), 0, 0);
    const std::optional<QString> own = ownName.isEmpty() ? std::nullopt : reactions.emojiOf(ownName);
    for (const QString &emoji : order) {
        // For an emoji that is not a quick reaction the tap stays empty: the chip shows its count,
        // but a click does nothing. The lookup and the own mark use the uncut emoji; the chip
        // shortens it for display.
        const auto quick = SignalReaction::fromEmoji(emoji);
        std::function<void()> tap;
        if (quick && onReactionTap)
            tap = [onReactionTap, r = *quick] { onReactionTap(r); };
        _chips.append(new ReactionChip(emoji, counts.value(emoji), own && *own == emoji, tap, this));
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    place(sizeHint().width(), true);
}

int ReactionRow::place(int width, bool apply) const
{
    int x = 0, y = 0, lineHeight = 0;
    for (ReactionChip *chip : _chips) {
        const QSize s = chip->sizeHint();
        // The first chip of a line stays there even if it is wider than the row; otherwise it
        // would leave an empty line above it. At width 100, three chips of 40 px start at x = 0
        // and 44, and the third (88 + 40 = 128) wraps to x = 0.
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += lineHeight + 4;
            lineHeight = 0;
        }
        if (apply)
            chip->move(x, y);
        x += s.width() + 4;
        lineHeight = std::max(lineHeight, s.height());
    }
    return _chips.isEmpty() ? 0 : y + lineHeight;
}

QSize ReactionRow::sizeHint() const
{
    int w = 0;
    for (ReactionChip *chip : _chips)
        w += chip->sizeHint().width() + 4;
    // The sum holds one gap too many, after the last chip. Three chips of 40 px give w = 132 and a
    // hint of 128, which still fits them on one line, as the last one ends at 88 + 40.
    return QSize(std::max(0, w - 4), place(std::max(0, w), false));
}

int ReactionRow::heightForWidth(int width) const
{
    return place(width, false);
}

void ReactionRow::resizeEvent(QResizeEvent *)
{
    place(width(), true);
}

} // namespace korvelin::ui
