/*
 * Paints the chat marks from hard-coded shapes and wraps them as pixmaps or icons. Both wrappers
 * pass paintChatGlyph() as a drawing callback, so a mark has the same geometry however it is
 * requested. Glyphs with a counterpart among the common icons go to paintIcon(); the others are
 * drawn here in coordinates from 0 to 24, after the painter has been moved and scaled to the
 * target rectangle. Stroked marks use one round pen, and solid ones go through a local helper that
 * swaps pen and brush.
 */
#include "chat/chat_glyphs.h"

#include "common/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace korvelin::ui {

namespace {

// Joins the points with straight lines and leaves the path open, so a shape to be filled is closed
// by its caller. An empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

// The marks the kit's common icons already draw are taken from there, so both look alike.
std::optional<IconKind> commonIcon(ChatGlyph glyph)
{
    switch (glyph) {
    case ChatGlyph::copy:
        return IconKind::copy;
    case ChatGlyph::check:
        return IconKind::check;
    case ChatGlyph::trash:
        return IconKind::deleteOutline;
    // Glyphs that reach this default need a case of their own in paintChatGlyph(), or nothing is
    // drawn for them.
    default:
        return std::nullopt;
    }
}

} // namespace

void paintChatGlyph(QPainter &painter, const QRectF &rect, ChatGlyph glyph, const QColor &color)
{
    if (const auto shared = commonIcon(glyph)) {
        paintIcon(painter, rect, *shared, color);
        return;
    }
    // Paired with the restore() at the end: transform, pen, brush, font and render hint all go
    // back to the caller's values. The cases must therefore leave with break and not return.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // The scale also applies to the pen: in a 48 px square each unit is 2 px, so the 2-unit stroke
    // becomes 4 px wide. A rectangle that is not square stretches the mark.
    painter.scale(rect.width() / 24.0, rect.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Fills without an outline, as the pen would make the shape one unit larger on each side, then
    // puts the stroke pen and empty brush back for whatever is drawn next.
    auto fill = [&](const QPainterPath &path) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    };
    switch (glyph) {
    case ChatGlyph::close:
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case ChatGlyph::forward:
        painter.drawPath(polyline({{14, 6}, {20, 12}, {14, 18}}));
        painter.drawPath(polyline({{20, 12}, {9, 12}, {4, 16}, {4, 19}}));
        break;
    case ChatGlyph::reply:
        painter.drawPath(polyline({{10, 6}, {4, 12}, {10, 18}}));
        painter.drawPath(polyline({{4, 12}, {15, 12}, {20, 16}, {20, 19}}));
        break;
    case ChatGlyph::send: {
        QPainterPath p = polyline({{3, 4}, {21, 12}, {3, 20}, {6, 12}});
        p.closeSubpath();
        fill(p);
        break;
    }
    case ChatGlyph::mic:
        painter.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. From
        // 180 degrees over another 180 this is the lower half of the ellipse, ending at y = 18
        // where the stem begins.
        painter.drawArc(QRectF(5, 6, 14, 12), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(12, 18), QPointF(12, 21));
        break;
    case ChatGlyph::stopCircle:
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        // The lambda is called on the spot to build the path for the filled 6-unit square, centred
        // in the circle at (12, 12).
        fill([] {
            QPainterPath p;
            p.addRect(QRectF(9, 9, 6, 6));
            return p;
        }());
        break;
    case ChatGlyph::attach:
        painter.drawPath(polyline({{16, 7}, {8.5, 14.5}, {8.5, 16.5}, {10.5, 17}, {18, 9.5}, {18, 5.5}, {15, 4},
                                   {6, 13}, {5.5, 17.5}, {8.5, 20}, {12, 19.5}, {19, 12.5}}));
        break;
    case ChatGlyph::image:
    case ChatGlyph::imageMissing:
    case ChatGlyph::brokenImage:
        painter.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        painter.drawPath(polyline({{5, 17}, {10, 11}, {14, 15}, {16, 13}, {19, 17}}));
        painter.drawEllipse(QRectF(14, 7, 3, 3));
        // The two variants for an absent picture look the same: the plain picture with a diagonal
        // stroke through it.
        if (glyph != ChatGlyph::image)
            painter.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    case ChatGlyph::film:
        painter.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        painter.drawLine(QPointF(7, 4), QPointF(7, 20));
        painter.drawLine(QPointF(17, 4), QPointF(17, 20));
        painter.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case ChatGlyph::document:
    case ChatGlyph::pdf:
        // One continuous stroke: it runs round the page back to (14, 3) and then on through (14,
        // 7) to (18, 7), which forms the folded corner.
        painter.drawPath(polyline({{14, 3}, {6, 3}, {6, 21}, {18, 21}, {18, 7}, {14, 3}, {14, 7}, {18, 7}}));
        if (glyph == ChatGlyph::pdf) {
            QFont f = painter.font();
            // The size is in grid units because the painter is scaled: 6 px in a 24 px square, 12
            // px in one of 48 px.
            f.setPixelSize(6);
            f.setBold(true);
            painter.setFont(f);
            painter.drawText(QRectF(6, 11, 12, 8), Qt::AlignCenter, QStringLiteral("PDF"));
        } else {
            painter.drawLine(QPointF(9, 13), QPointF(15, 13));
            painter.drawLine(QPointF(9, 17), QPointF(15, 17));
        }
        break;
    case ChatGlyph::music:
        painter.drawPath(polyline({{9, 17}, {9, 5}, {19, 3}, {19, 15}}));
        painter.drawEllipse(QRectF(4, 15, 5, 4));
        painter.drawEllipse(QRectF(14, 13, 5, 4));
        break;
    case ChatGlyph::download:
        painter.drawLine(QPointF(12, 4), QPointF(12, 15));
        painter.drawPath(polyline({{7, 10}, {12, 15}, {17, 10}}));
        painter.drawLine(QPointF(5, 20), QPointF(19, 20));
        break;
    case ChatGlyph::play: {
        QPainterPath p = polyline({{8, 5}, {19, 12}, {8, 19}});
        p.closeSubpath();
        fill(p);
        break;
    }
    case ChatGlyph::pause: {
        QPainterPath p;
        // The bars cover x from 7 to 10.5 and from 13.5 to 17, which leaves a 3-unit gap centred
        // on 12.
        p.addRect(QRectF(7, 5, 3.5, 14));
        p.addRect(QRectF(13.5, 5, 3.5, 14));
        fill(p);
        break;
    }
    case ChatGlyph::clock:
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        painter.drawPath(polyline({{12, 7}, {12, 12}, {15, 14}}));
        break;
    case ChatGlyph::doubleCheck:
        painter.drawPath(polyline({{1, 12}, {6, 17}, {16, 6}}));
        // The second tick starts at (11, 16), close to its corner, so its short arm is only hinted
        // at and does not run across the first tick.
        painter.drawPath(polyline({{11, 16}, {12, 17}, {23, 6}}));
        break;
    case ChatGlyph::link:
        // The two pills span x from 2 to 13 and from 11 to 22, so they overlap by 2 units in the
        // middle.
        painter.drawRoundedRect(QRectF(2, 8, 11, 8), 4, 4);
        painter.drawRoundedRect(QRectF(11, 8, 11, 8), 4, 4);
        break;
    case ChatGlyph::checklist:
        painter.drawPath(polyline({{3, 7}, {5, 9}, {9, 5}}));
        painter.drawPath(polyline({{3, 16}, {5, 18}, {9, 14}}));
        painter.drawLine(QPointF(12, 7), QPointF(21, 7));
        painter.drawLine(QPointF(12, 16), QPointF(21, 16));
        break;
    case ChatGlyph::undo:
        painter.drawPath(polyline({{8, 5}, {4, 9}, {8, 13}}));
        // A negative span runs clockwise: from the top of the ellipse at (12, 9) round the right
        // side to its bottom at (12, 20).
        painter.drawArc(QRectF(4, 9, 16, 11), 90 * 16, -180 * 16);
        break;
    // Already painted by the early return above. They are listed so that the switch names every
    // glyph without a default, which lets the compiler warn when a new one is not handled.
    case ChatGlyph::copy:
    case ChatGlyph::check:
    case ChatGlyph::trash:
        break;
    case ChatGlyph::arrowDown:
        painter.drawLine(QPointF(12, 4), QPointF(12, 20));
        painter.drawPath(polyline({{6, 14}, {12, 20}, {18, 14}}));
        break;
    case ChatGlyph::bolt: {
        QPainterPath p = polyline({{14, 2}, {5, 13}, {11, 13}, {9, 22}, {19, 10}, {13, 10}});
        p.closeSubpath();
        fill(p);
        break;
    }
    }
    painter.restore();
}

QPixmap chatGlyphPixmap(ChatGlyph glyph, const QColor &color, int size, qreal dpr)
{
    return squarePixmap(size, dpr, [&](QPainter &p, const QRectF &r) { paintChatGlyph(p, r, glyph, color); });
}

QIcon chatGlyphIcon(ChatGlyph glyph, const QColor &color, int size)
{
    // No pixel ratio is passed here, unlike in chatGlyphPixmap(); the drawing simply follows the
    // rectangle the callback receives.
    return squareIcon(size, [&](QPainter &p, const QRectF &r) { paintChatGlyph(p, r, glyph, color); });
}

} // namespace korvelin::ui
