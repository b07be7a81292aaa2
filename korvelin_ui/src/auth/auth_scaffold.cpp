#include "auth/auth_scaffold.h"

#include "theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

std::vector<int> AuthGridPainter::linePositions(int extent)
{
    std::vector<int> out;
    for (int v = 0; v < extent; v += spacing)
        out.push_back(v);
    return out;
}

QImage AuthGridPainter::tile()
{
    // One cell of the grid: its left and top line. Where two lines cross, the pixel carries what
    // two strokes of the colour over each other leave.
    // An image, not a pixmap: it outlives the application object as a static.
    static const QImage cell = [] {
        QImage img(spacing, spacing, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        const qreal a = 0.03;
        const QColor line = AppColors::withOpacity(AppColors::accentOrange, a);
        for (int i = 1; i < spacing; ++i) {
            img.setPixelColor(i, 0, line);
            img.setPixelColor(0, i, line);
        }
        img.setPixelColor(0, 0, AppColors::withOpacity(AppColors::accentOrange, 1 - (1 - a) * (1 - a)));
        return img;
    }();
    return cell;
}

void AuthGridPainter::paint(QPainter &p, const QSize &size)
{
    // One textured fill instead of a stroke per line: the raster engine hands every long stroke
    // to its worker threads separately, which made the grid the dearest part of a page's first
    // frame.
    p.save();
    p.setBrushOrigin(0, 0);
    QBrush brush;
    brush.setTextureImage(tile());
    p.fillRect(QRect(QPoint(0, 0), size), brush);
    p.restore();
}

void AuthGridPainter::paintPage(QPainter &p, const QSize &size)
{
    p.fillRect(QRect(QPoint(0, 0), size), AppColors::pageBlack);
    paint(p, size);
}

VireldeSignature::VireldeSignature(QWidget *parent) : QWidget(parent)
{
    setFont(AppTheme::textStyle(11, QFont::Normal, 0.4));
    setAccessibleName(QStringLiteral("made mit Liebe aus der Virelde"));
    layOut();
}

VireldeSignature::~VireldeSignature() = default;

QString VireldeSignature::text()
{
    return QStringLiteral("made mit \u2665 aus der Virelde");
}

void VireldeSignature::layOut()
{
    const QString line = text();
    _layout = std::make_unique<QTextLayout>(line, font(), this);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    _layout->setTextOption(option);
    // The heart from the symbol font, in orange, at the line's size and spacing.
    QTextCharFormat heart;
    heart.setFontFamilies(QStringList{QStringLiteral("Noto Sans Symbols2")});
    heart.setForeground(AppColors::accentOrange);
    _layout->setFormats({{int(line.indexOf(QChar(0x2665))), 1, heart}});
    _layout->beginLayout();
    QTextLine only = _layout->createLine();
    only.setLeadingIncluded(true);
    only.setLineWidth(1e6);
    _layout->endLayout();
    updateGeometry();
}

QSize VireldeSignature::sizeHint() const
{
    const QTextLine line = _layout->lineAt(0);
    const QMargins m = contentsMargins();
    return {int(std::ceil(line.naturalTextWidth())) + m.left() + m.right(),
            int(std::ceil(line.height())) + m.top() + m.bottom()};
}

QSize VireldeSignature::minimumSizeHint() const
{
    return sizeHint();
}

void VireldeSignature::changeEvent(QEvent *event)
{
    // The constructor lays the line out once its font is set.
    if (event->type() == QEvent::FontChange && _layout) {
        layOut();
        update();
    }
    QWidget::changeEvent(event);
}

void VireldeSignature::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(AppColors::textGrey);
    const QTextLine line = _layout->lineAt(0);
    const QRectF room = contentsRect();
    const QPointF at(room.left() + (room.width() - line.naturalTextWidth()) / 2,
                     room.top() + (room.height() - line.height()) / 2);
    _layout->draw(&p, at);
}

namespace {

class BrandMark final : public QWidget {
public:
    explicit BrandMark(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(120, 120);
        // Decorative: screen readers skip it.
        setAccessibleName(QString());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setPen(QPen(AppColors::withOpacity(AppColors::accentOrange, 0.25), 1.5));
        p.setBrush(AppColors::withOpacity(AppColors::accentOrange, 0.08));
        p.drawRoundedRect(box, AppShape::brandRadius, AppShape::brandRadius);
        p.setFont(AppTheme::textStyle(44, QFont::Bold));
        p.setPen(AppColors::accentOrange);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral(">_"));
    }
};

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(color)));
    return l;
}

} // namespace

AuthScaffold::AuthScaffold(const QString &title, const QString &subtitle, QWidget *child, QWidget *leading,
                           QWidget *parent)
    : QWidget(parent), _child(child), _leading(leading)
{
    setAccessibleName(title);
    setAutoFillBackground(false);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);

    // The scroll area takes its content before the content is filled: the page's widgets are then
    // made in their place, and only styled and measured once the page is shown.
    auto *content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    _scroll->setWidget(content);
    // The scroll area gives its widget a filled background; the grid behind shows through. (A
    // style sheet would say the same, at the price of styling the whole page over again.)
    content->setAutoFillBackground(false);
    content->setObjectName(QStringLiteral("authContent"));
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);

    auto *column = new QWidget(content);
    column->setMaximumWidth(400);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addStretch(1);
    _brand = new BrandMark(column);
    col->addWidget(_brand, 0, Qt::AlignHCenter);
    col->addSpacing(20);
    _product = plainLabel(QStringLiteral("korvelin"), AppTheme::textStyle(28, QFont::Bold), AppColors::accentOrange,
                          column);
    _product->setAccessibleName(QStringLiteral("korvelin"));
    _product->setAccessibleDescription(QStringLiteral("heading"));
    _product->setProperty("heading", true);
    col->addWidget(_product);
    col->addSpacing(4);
    _subtitle = plainLabel(subtitle, AppTheme::textStyle(14), AppColors::textGrey, column);
    col->addWidget(_subtitle);
    col->addSpacing(48);
    if (_child) {
        _child->setParent(column);
        col->addWidget(_child);
    }
    col->addSpacing(28);
    col->addWidget(new VireldeSignature(column));
    _reserve = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    col->addSpacerItem(_reserve);
    col->addStretch(1);
    _column = col;

    outer->addWidget(column, 100);
    outer->addStretch(1);

    if (_leading) {
        _leading->setParent(this);
        _leading->raise();
    }
}

void AuthScaffold::setReservedHeight(int height)
{
    height = std::max(0, height);
    if (height == reservedHeight())
        return;
    _reserve->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _column->invalidate();
}

int AuthScaffold::reservedHeight() const
{
    return _reserve->sizeHint().height();
}

void AuthScaffold::resizeEvent(QResizeEvent *)
{
    _scroll->setGeometry(rect());
    if (_leading) {
        const QSize s = _leading->sizeHint();
        _leading->setGeometry(8, 8, s.width(), s.height());
        _leading->raise();
    }
}

void AuthScaffold::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    AuthGridPainter::paintPage(p, size());
}

} // namespace korvelin::ui
