/*
 * Shows whom and what a reply quotes, either as a tinted block inside a bubble or as a bar with an
 * optional close button. ReplyPreview derives both texts from the message, then hands them to a
 * ReplyPreviewBlock in compact form or lays out its own labels for the bar. The backgrounds and
 * stripes are painted by hand, so the layout margins and the painted coordinates have to be
 * changed together. Taps, keys and the close button end in the callbacks given at construction; an
 * empty callback switches its control off.
 */
#include "chat/reply_preview.h"

#include "chat/chat_glyphs.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin::ui {

namespace {


// One line that ends in an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
public:
    // The Ignored policy keeps the text's length out of the horizontal layout: a long sender
    // cannot widen the bubble or bar, and the text set during a resize does not ask for another
    // width. The label takes what the layout gives it, down to 10 px.
    ElidedLabel(QString text, const QFont &font, const QColor &color, QWidget *parent)
        : QLabel(parent), _full(std::move(text))
    {
        setTextFormat(Qt::PlainText);
        setFont(font);
        setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(color)));
        setText(_full);
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    [[nodiscard]] QString full() const { return _full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cut from the full text each time, not from the text on show, so a label that grows again
        // gets its characters back.
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

private:
    QString _full;
};

} // namespace

ReplyPreviewBlock::ReplyPreviewBlock(std::optional<QString> sender, std::optional<QString> text,
                                     std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _onTap(std::move(onTap))
{
    auto *column = new QVBoxLayout(this);
    // 3 px stripe plus 8 px inside the left edge.
    column->setContentsMargins(11, 5, 10, 5);
    column->setSpacing(2);
    // An absent value and an empty string count the same. This matters for the compact
    // ReplyPreview, which passes strings in every case: if both are empty, the fallback line below
    // appears.
    const bool hasSender = sender && !sender->isEmpty();
    const bool hasText = text && !text->isEmpty();
    if (hasSender) {
        auto *l = new ElidedLabel(*sender, AppTheme::textStyle(11, QFont::Bold), AppColors::accentOrange, this);
        l->setObjectName(QStringLiteral("ReplyPreviewSender"));
        _lines.append(l);
        column->addWidget(l);
    }
    if (hasText) {
        auto *l = plainLabel(*text, AppTheme::textStyle(11), AppColors::textGrey, this);
        l->setObjectName(QStringLiteral("ReplyPreviewText"));
        l->setWordWrap(true);
        // Room for two lines of wrapped text, whatever its length: a line spacing of 14 px gives a
        // limit of 30 px.
        l->setMaximumHeight(l->fontMetrics().lineSpacing() * 2 + 2);
        _lines.append(l);
        column->addWidget(l);
    }
    if (!hasSender && !hasText) {
        QFont f = AppTheme::textStyle(11);
        f.setItalic(true);
        auto *l = plainLabel(QStringLiteral("Originalnachricht nicht verfügbar"), f, AppColors::textGrey, this);
        _lines.append(l);
        column->addWidget(l);
    }
    // Without a callback the block takes no keyboard focus, so tabbing passes over it.
    if (_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(QStringLiteral("Zur zitierten Nachricht springen"));
    }
    // The widget's own margin, added to the layout's: it keeps 4 px free below the block, the same
    // 4 px that paintEvent() leaves out of the box.
    setContentsMargins(0, 0, 0, 4);
}

QStringList ReplyPreviewBlock::shownLines() const
{
    QStringList out;
    for (QLabel *l : _lines) {
        // An elided label's text() may already be cut to its width, so the full string is taken
        // instead. The class has no Q_OBJECT, which rules out qobject_cast here.
        auto *e = dynamic_cast<ElidedLabel *>(l);
        out.append(e ? e->full() : l->text());
    }
    return out;
}

void ReplyPreviewBlock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -4);
    QPainterPath clip;
    clip.addRoundedRect(box, 10, 10);
    p.fillPath(clip, QColor(0, 0, 0, 71));
    // Set before the stripe is drawn, so that the square-cornered stripe follows the rounded left
    // corners of the box.
    p.setClipPath(clip);
    p.fillRect(QRectF(box.left(), box.top(), 3, box.height()), AppColors::accentOrange);
}

// A tappable block takes the press, so a bubble around it cannot claim the tap.
void ReplyPreviewBlock::mousePressEvent(QMouseEvent *event)
{
    if (_onTap && event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void ReplyPreviewBlock::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the block gives up the tap. The callback comes last, and no member is
    // used after it returns.
    if (_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        _onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ReplyPreviewBlock::keyPressEvent(QKeyEvent *event)
{
    if (_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------

QString ReplyPreview::senderLabel(const Message &message)
{
    const QString name = message.fromJid().section(QLatin1Char('@'), 0, 0);
    return Message::previewForReply(name, kSenderLength);
}

QString ReplyPreview::previewLine(const Message &message)
{
    return Message::previewForReply(message.previewText(), 60);
}

ReplyPreview::ReplyPreview(Params params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    // Read from the member, since the parameter has been moved from by now.
    const QString sender = senderLabel(_params.message);
    const QString text = previewLine(_params.message);
    if (_params.compact) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        _block = new ReplyPreviewBlock(sender, text, _params.onTap, this);
        layout->addWidget(_block);
        return;
    }
    auto *row = new QHBoxLayout(this);
    // Left edge of 12, stripe of 3 and gap of 8: the text starts at x = 23, clear of the stripe
    // that paintEvent() draws from x = 12 to 15.
    row->setContentsMargins(12 + 3 + 8, 8, 12, 8);
    row->setSpacing(8);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(new ElidedLabel(sender, AppTheme::textStyle(12, QFont::Bold), AppColors::accentOrange, this));
    column->addWidget(new ElidedLabel(text, AppTheme::textStyle(12), AppColors::textGrey, this));
    // The stretch gives the labels all the width that the close button leaves, which holds the
    // button at the right edge.
    row->addLayout(column, 1);
    if (_params.onCancel) {
        _cancel = new QToolButton(this);
        _cancel->setAutoRaise(true);
        _cancel->setIcon(chatGlyphIcon(ChatGlyph::close, AppColors::textGrey, 16));
        _cancel->setIconSize(QSize(16, 16));
        _cancel->setToolTip(QStringLiteral("Antwort abbrechen"));
        _cancel->setAccessibleName(_cancel->toolTip());
        connect(_cancel, &QToolButton::clicked, this, [this] {
            if (_params.onCancel)
                _params.onCancel();
        });
        row->addWidget(_cancel);
    }
}

void ReplyPreview::paintEvent(QPaintEvent *)
{
    // In compact form the child block paints its own background and stripe.
    if (_params.compact)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), AppColors::deepBlack);
    // Centred vertically with a fixed height: in a bar 52 px high it runs from y = 8 to 44. The
    // radius of 1.5 is half its width, which makes the ends round.
    const QRectF stripe(12, (height() - 36) / 2.0, 3, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::accentOrange);
    p.drawRoundedRect(stripe, 1.5, 1.5);
}

} // namespace korvelin::ui
