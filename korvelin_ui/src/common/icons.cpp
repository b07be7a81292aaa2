#include "common/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace korvelin::ui {

namespace {

constexpr qreal kStroke = 2.0;

QPainterPath roundRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

QPainterPath bell()
{
    QPainterPath p;
    p.moveTo(12, 3);
    p.cubicTo(8, 3, 6, 6, 6, 10);
    p.lineTo(6, 15);
    p.lineTo(4, 17.5);
    p.lineTo(20, 17.5);
    p.lineTo(18, 15);
    p.lineTo(18, 10);
    p.cubicTo(18, 6, 16, 3, 12, 3);
    p.closeSubpath();
    p.addEllipse(QPointF(12, 20), 2, 2);
    return p;
}

QPainterPath pin()
{
    QPainterPath p;
    p.moveTo(8, 3);
    p.lineTo(16, 3);
    p.lineTo(15, 5);
    p.lineTo(15, 10);
    p.lineTo(18, 14);
    p.lineTo(6, 14);
    p.lineTo(9, 10);
    p.lineTo(9, 5);
    p.closeSubpath();
    return p;
}

QPainterPath hand()
{
    QPainterPath p;
    p.moveTo(7, 13);
    p.lineTo(7, 6);
    p.cubicTo(7, 4.5, 9, 4.5, 9, 6);
    p.lineTo(9, 11);
    p.lineTo(9, 4);
    p.cubicTo(9, 2.5, 11, 2.5, 11, 4);
    p.lineTo(11, 11);
    p.lineTo(11, 3.5);
    p.cubicTo(11, 2, 13, 2, 13, 3.5);
    p.lineTo(13, 11);
    p.lineTo(13, 5);
    p.cubicTo(13, 3.5, 15, 3.5, 15, 5);
    p.lineTo(15, 14);
    p.lineTo(17, 11);
    p.cubicTo(18, 9.8, 19.8, 10.8, 19, 12.3);
    p.lineTo(15.5, 19);
    p.cubicTo(14.5, 21, 13, 22, 11, 22);
    p.cubicTo(8.5, 22, 7, 20, 7, 17.5);
    p.closeSubpath();
    return p;
}

QPainterPath gear(qreal inner)
{
    QPainterPath p;
    const int teeth = 8;
    const QPointF c(12, 12);
    QPolygonF poly;
    for (int i = 0; i < teeth * 4; ++i) {
        const qreal a = (i / qreal(teeth * 4)) * 2 * M_PI;
        const qreal r = (i % 4 == 0 || i % 4 == 1) ? 10 : 7.5;
        poly << c + QPointF(std::cos(a) * r, std::sin(a) * r);
    }
    p.addPolygon(poly);
    p.closeSubpath();
    if (inner > 0)
        p.addEllipse(c, inner, inner);
    p.setFillRule(Qt::OddEvenFill);
    return p;
}

QPainterPath eye()
{
    QPainterPath p;
    p.moveTo(2, 12);
    p.cubicTo(5, 6, 9, 5, 12, 5);
    p.cubicTo(15, 5, 19, 6, 22, 12);
    p.cubicTo(19, 18, 15, 19, 12, 19);
    p.cubicTo(9, 19, 5, 18, 2, 12);
    p.closeSubpath();
    return p;
}

QPainterPath shieldShape()
{
    QPainterPath p;
    p.moveTo(12, 2.5);
    p.lineTo(20, 5.5);
    p.lineTo(20, 11);
    p.cubicTo(20, 16, 16.5, 19.8, 12, 21.5);
    p.cubicTo(7.5, 19.8, 4, 16, 4, 11);
    p.lineTo(4, 5.5);
    p.closeSubpath();
    return p;
}

QPainterPath circle(QPointF centre, qreal r)
{
    QPainterPath p;
    p.addEllipse(centre, r, r);
    return p;
}

QPainterPath bubble()
{
    QPainterPath p = roundRect(3, 3, 18, 14, 3);
    QPainterPath tail;
    tail.moveTo(6, 16);
    tail.lineTo(6, 21);
    tail.lineTo(11, 16);
    tail.closeSubpath();
    return p.united(tail);
}

QPainterPath handset()
{
    // A receiver lying from the lower left to the upper right.
    QPainterPath p;
    p.moveTo(6.6, 2.8);
    p.lineTo(9.4, 2.8);
    p.lineTo(10.6, 7.6);
    p.lineTo(8.4, 9.4);
    p.cubicTo(9.6, 12.2, 11.8, 14.4, 14.6, 15.6);
    p.lineTo(16.4, 13.4);
    p.lineTo(21.2, 14.6);
    p.lineTo(21.2, 17.4);
    p.cubicTo(21.2, 19.6, 19.4, 21.2, 17.2, 21);
    p.cubicTo(9.4, 20.2, 3.8, 14.6, 3, 6.8);
    p.cubicTo(2.8, 4.6, 4.4, 2.8, 6.6, 2.8);
    p.closeSubpath();
    return p;
}

QPainterPath videoCamera()
{
    QPainterPath p;
    p.addRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
    QPolygonF lens;
    lens << QPointF(15.5, 10.5) << QPointF(21.5, 7) << QPointF(21.5, 17) << QPointF(15.5, 13.5);
    p.addPolygon(lens);
    p.closeSubpath();
    return p;
}

QPainterPath microphone()
{
    QPainterPath p;
    p.addRoundedRect(QRectF(9, 2.5, 6, 11.5), 3, 3);
    return p;
}

QPainterPath speakerBody()
{
    QPainterPath p;
    p.moveTo(3.5, 9);
    p.lineTo(7.5, 9);
    p.lineTo(12.5, 4.5);
    p.lineTo(12.5, 19.5);
    p.lineTo(7.5, 15);
    p.lineTo(3.5, 15);
    p.closeSubpath();
    return p;
}

void fill(QPainter &p, const QPainterPath &path, const QColor &c)
{
    p.fillPath(path, c);
}

void stroke(QPainter &p, const QPainterPath &path, const QColor &c, qreal width = kStroke)
{
    QPen pen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.strokePath(path, pen);
}

void line(QPainter &p, QPointF a, QPointF b, const QColor &c, qreal width = kStroke)
{
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
}

// The pen of the call marks' outlines, arcs and lines.
void outlinePen(QPainter &p, const QColor &c)
{
    p.setPen(QPen(c, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// The slash across a switched-off mark.
void strike(QPainter &p, const QColor &c)
{
    line(p, QPointF(4, 3.5), QPointF(20.5, 20.5), c);
}

} // namespace

void paintIcon(QPainter &painter, const QRectF &rect, IconKind kind, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 24.0, rect.height() / 24.0);
    painter.setBrush(Qt::NoBrush);
    QPainter &p = painter;
    const QColor &c = color;
    switch (kind) {
    case IconKind::deleteFilled:
    case IconKind::deleteOutline: {
        QPainterPath can;
        can.moveTo(6, 7);
        can.lineTo(18, 7);
        can.lineTo(17, 20);
        can.cubicTo(17, 21, 16.5, 21.5, 15.5, 21.5);
        can.lineTo(8.5, 21.5);
        can.cubicTo(7.5, 21.5, 7, 21, 7, 20);
        can.closeSubpath();
        line(p, {4, 5}, {20, 5}, c);
        line(p, {9.5, 3}, {14.5, 3}, c);
        if (kind == IconKind::deleteFilled) {
            fill(p, can, c);
        } else {
            stroke(p, can, c);
            line(p, {10, 10.5}, {10, 18}, c, 1.6);
            line(p, {14, 10.5}, {14, 18}, c, 1.6);
        }
        break;
    }
    case IconKind::pushPin:
        fill(p, pin(), c);
        line(p, {12, 14}, {12, 21}, c);
        break;
    case IconKind::pushPinOutline:
        stroke(p, pin(), c);
        line(p, {12, 14}, {12, 21}, c);
        break;
    case IconKind::notificationsOff:
        stroke(p, bell(), c);
        line(p, {3, 3}, {21, 21}, c);
        break;
    case IconKind::notificationsActive:
        fill(p, bell(), c);
        line(p, {3, 8}, {4.5, 5}, c, 1.6);
        line(p, {21, 8}, {19.5, 5}, c, 1.6);
        break;
    case IconKind::raisedHand:
        fill(p, hand(), c);
        break;
    case IconKind::archive:
    case IconKind::archiveOutline:
    case IconKind::unarchive: {
        const QPainterPath lid = roundRect(3, 3.5, 18, 4.5, 1);
        QPainterPath box;
        box.addRect(QRectF(4.5, 8, 15, 12.5));
        if (kind == IconKind::archive) {
            fill(p, lid, c);
            fill(p, box.subtracted(roundRect(9, 11, 6, 2, 1)), c);
        } else {
            stroke(p, lid, c);
            stroke(p, box, c);
            if (kind == IconKind::archiveOutline) {
                line(p, {9.5, 12}, {14.5, 12}, c, 1.8);
            } else {
                line(p, {12, 18}, {12, 11}, c, 1.8);
                line(p, {9, 13.5}, {12, 10.5}, c, 1.8);
                line(p, {15, 13.5}, {12, 10.5}, c, 1.8);
            }
        }
        break;
    }
    case IconKind::devices:
        stroke(p, roundRect(2, 5, 13, 10, 1), c);
        line(p, {1.5, 18.5}, {14, 18.5}, c);
        stroke(p, roundRect(16.5, 8, 6, 12, 1), c, 1.6);
        break;
    case IconKind::infoOutline:
        stroke(p, [] {
            QPainterPath e;
            e.addEllipse(QPointF(12, 12), 9.5, 9.5);
            return e;
        }(), c);
        line(p, {12, 11}, {12, 17}, c);
        fill(p, [] {
            QPainterPath d;
            d.addEllipse(QPointF(12, 7.5), 1.3, 1.3);
            return d;
        }(), c);
        break;
    case IconKind::copy:
        stroke(p, roundRect(8, 7, 12, 14, 1.5), c);
        stroke(p, [] {
            QPainterPath b;
            b.moveTo(5, 17);
            b.lineTo(5, 4.5);
            b.cubicTo(5, 3.5, 5.5, 3, 6.5, 3);
            b.lineTo(16, 3);
            return b;
        }(), c);
        break;
    case IconKind::check: {
        QPainterPath tick;
        tick.moveTo(4.5, 12.5);
        tick.lineTo(9.5, 17.5);
        tick.lineTo(19.5, 6.5);
        stroke(p, tick, c, 2.4);
        break;
    }
    case IconKind::person:
    case IconKind::personOutline: {
        QPainterPath head;
        head.addEllipse(QPointF(12, 8), 4, 4);
        QPainterPath body;
        body.moveTo(4, 20);
        body.cubicTo(4, 15, 8, 14, 12, 14);
        body.cubicTo(16, 14, 20, 15, 20, 20);
        body.closeSubpath();
        if (kind == IconKind::person) {
            fill(p, head, c);
            fill(p, body, c);
        } else {
            stroke(p, head, c);
            stroke(p, body, c);
        }
        break;
    }
    case IconKind::chat:
        fill(p, bubble(), c);
        break;
    case IconKind::chatOutline:
        stroke(p, bubble(), c);
        break;
    case IconKind::people:
    case IconKind::peopleOutline: {
        QPainterPath a;
        a.addEllipse(QPointF(9, 8), 3.5, 3.5);
        QPainterPath ab;
        ab.moveTo(2, 20);
        ab.cubicTo(2, 15.5, 5, 14, 9, 14);
        ab.cubicTo(13, 14, 16, 15.5, 16, 20);
        ab.closeSubpath();
        QPainterPath b;
        b.addEllipse(QPointF(16.5, 7.5), 2.8, 2.8);
        QPainterPath bb;
        bb.moveTo(17.5, 13.2);
        bb.cubicTo(20.5, 13.6, 22, 15.5, 22, 19);
        if (kind == IconKind::people) {
            fill(p, a, c);
            fill(p, ab, c);
            fill(p, b, c);
        } else {
            stroke(p, a, c);
            stroke(p, ab, c);
            stroke(p, b, c, 1.6);
        }
        stroke(p, bb, c, 1.6);
        break;
    }
    case IconKind::settings:
        fill(p, gear(3.2), c);
        break;
    case IconKind::settingsOutline:
        stroke(p, gear(0), c, 1.6);
        stroke(p, [] {
            QPainterPath e;
            e.addEllipse(QPointF(12, 12), 3.2, 3.2);
            return e;
        }(), c, 1.6);
        break;
    case IconKind::lock:
        stroke(p, [] {
            QPainterPath s;
            s.moveTo(8, 10);
            s.lineTo(8, 7);
            s.cubicTo(8, 4.5, 9.8, 3, 12, 3);
            s.cubicTo(14.2, 3, 16, 4.5, 16, 7);
            s.lineTo(16, 10);
            return s;
        }(), c);
        stroke(p, roundRect(5, 10, 14, 11, 2), c);
        line(p, {12, 14.5}, {12, 16.5}, c);
        break;
    case IconKind::visibility:
    case IconKind::visibilityOff:
        stroke(p, eye(), c);
        stroke(p, [] {
            QPainterPath e;
            e.addEllipse(QPointF(12, 12), 3, 3);
            return e;
        }(), c);
        if (kind == IconKind::visibilityOff)
            line(p, {3.5, 3.5}, {20.5, 20.5}, c);
        break;
    case IconKind::arrowBack:
        line(p, {20, 12}, {4.5, 12}, c);
        line(p, {11, 5.5}, {4.5, 12}, c);
        line(p, {11, 18.5}, {4.5, 12}, c);
        break;
    case IconKind::key:
        stroke(p, [] {
            QPainterPath e;
            e.addEllipse(QPointF(7.5, 12), 4.5, 4.5);
            return e;
        }(), c);
        line(p, {12, 12}, {21, 12}, c);
        line(p, {18, 12}, {18, 15.5}, c);
        line(p, {21, 12}, {21, 15}, c);
        break;
    case IconKind::shield:
        fill(p, shieldShape(), c);
        break;
    case IconKind::shieldOutline:
        stroke(p, shieldShape(), c);
        break;
    case IconKind::clock:
        stroke(p, circle({12, 12}, 9), c);
        line(p, {12, 12}, {12, 7}, c);
        line(p, {12, 12}, {15.5, 14}, c);
        break;
    case IconKind::block:
        stroke(p, circle({12, 12}, 9), c);
        line(p, {5.7, 18.3}, {18.3, 5.7}, c);
        break;
    case IconKind::photo:
        stroke(p, roundRect(3, 4, 18, 16, 2), c);
        stroke(p, [] {
            QPainterPath m;
            m.moveTo(6, 17);
            m.lineTo(10, 12);
            m.lineTo(13, 15);
            m.lineTo(15.5, 12.5);
            m.lineTo(18.5, 17);
            return m;
        }(), c, 1.6);
        fill(p, circle({8.5, 8.5}, 1.6), c);
        break;
    case IconKind::emergency:
        // An asterisk of three bars.
        for (const qreal degrees : {90.0, 30.0, 150.0}) {
            const qreal a = degrees * M_PI / 180;
            const QPointF d(std::cos(a) * 8, std::sin(a) * 8);
            line(p, QPointF(12, 12) - d, QPointF(12, 12) + d, c, 3.2);
        }
        break;
    case IconKind::child:
        fill(p, circle({12, 5.5}, 2.6), c);
        line(p, {12, 9.5}, {12, 15}, c);
        line(p, {6.5, 11}, {17.5, 11}, c);
        line(p, {12, 15}, {8.5, 20.5}, c);
        line(p, {12, 15}, {15.5, 20.5}, c);
        break;
    case IconKind::pause:
        fill(p, roundRect(6.5, 5, 4, 14, 1), c);
        fill(p, roundRect(13.5, 5, 4, 14, 1), c);
        break;
    case IconKind::edit:
        stroke(p, [] {
            QPainterPath s;
            s.moveTo(4, 20);
            s.lineTo(5, 15.5);
            s.lineTo(15.5, 5);
            s.lineTo(19, 8.5);
            s.lineTo(8.5, 19);
            s.closeSubpath();
            return s;
        }(), c);
        line(p, {13, 7.5}, {16.5, 11}, c);
        break;
    case IconKind::add:
        line(p, {12, 5}, {12, 19}, c);
        line(p, {5, 12}, {19, 12}, c);
        break;
    case IconKind::close:
        line(p, {6.5, 6.5}, {17.5, 17.5}, c);
        line(p, {17.5, 6.5}, {6.5, 17.5}, c);
        break;
    case IconKind::refresh: {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(4, 4, 16, 16), 60);
        arc.arcTo(QRectF(4, 4, 16, 16), 60, 300);
        stroke(p, arc, c);
        QPainterPath head;
        head.moveTo(20.5, 3.5);
        head.lineTo(20.5, 9.5);
        head.lineTo(14.5, 9.5);
        head.closeSubpath();
        fill(p, head, c);
        break;
    }
    case IconKind::keyboard:
        stroke(p, roundRect(2, 6, 20, 12, 2), c);
        for (const qreal x : {6.0, 9.5, 13.0, 16.5, 19.0})
            fill(p, roundRect(x - 1, 9, 2, 2, 0.5), c);
        for (const qreal x : {6.0, 18.0})
            fill(p, roundRect(x - 1, 12, 2, 2, 0.5), c);
        line(p, {9, 14.8}, {15, 14.8}, c, 1.6);
        break;
    case IconKind::handshake: {
        // Two hands from the sides meeting in the middle, fingers over each other.
        QPainterPath left;
        left.moveTo(1.5, 9);
        left.lineTo(5, 7);
        left.lineTo(9, 8.5);
        left.lineTo(12.5, 7);
        left.lineTo(16, 10.5);
        stroke(p, left, c, 1.8);
        QPainterPath right;
        right.moveTo(22.5, 9);
        right.lineTo(19, 7);
        right.lineTo(15.5, 7.5);
        right.lineTo(10.5, 11.5);
        right.cubicTo(9.5, 12.5, 11, 14, 12, 13);
        right.lineTo(14, 11.5);
        stroke(p, right, c, 1.8);
        QPainterPath fingers;
        fingers.moveTo(5.5, 14);
        fingers.lineTo(10, 18.5);
        fingers.cubicTo(11, 19.5, 12.5, 18.2, 11.5, 17.2);
        fingers.moveTo(8, 14.5);
        fingers.lineTo(12.5, 19);
        fingers.cubicTo(13.5, 20, 15, 18.6, 14, 17.6);
        fingers.moveTo(11, 14.5);
        fingers.lineTo(15, 18);
        fingers.cubicTo(16, 19, 17.5, 17.6, 16.5, 16.6);
        fingers.lineTo(12.5, 12.8);
        fingers.moveTo(16.5, 16.6);
        fingers.lineTo(19, 14);
        stroke(p, fingers, c, 1.6);
        line(p, {1.5, 9}, {5.5, 14}, c, 1.8);
        line(p, {22.5, 9}, {19, 14}, c, 1.8);
        break;
    }
    case IconKind::errorOutline:
        stroke(p, circle({12, 12}, 9), c);
        line(p, {12, 7}, {12, 13}, c);
        fill(p, circle({12, 16.5}, 1.3), c);
        break;
    case IconKind::calendar:
        stroke(p, roundRect(3.5, 5, 17, 15.5, 2), c);
        line(p, {3.5, 9.5}, {20.5, 9.5}, c);
        line(p, {8, 3}, {8, 6.5}, c);
        line(p, {16, 3}, {16, 6.5}, c);
        fill(p, roundRect(7, 12.5, 3, 3, 0.5), c);
        break;
    case IconKind::place: {
        QPainterPath drop;
        drop.moveTo(12, 21.5);
        drop.cubicTo(8, 16.5, 5, 13, 5, 9.5);
        drop.cubicTo(5, 5.5, 8, 2.5, 12, 2.5);
        drop.cubicTo(16, 2.5, 19, 5.5, 19, 9.5);
        drop.cubicTo(19, 13, 16, 16.5, 12, 21.5);
        drop.closeSubpath();
        fill(p, drop.subtracted(circle({12, 9.5}, 2.6)), c);
        break;
    }
    case IconKind::search:
        stroke(p, circle({10, 10}, 6), c);
        line(p, {14.5, 14.5}, {20.5, 20.5}, c, 2.4);
        break;
    case IconKind::verified: {
        // A rosette with a tick cut out.
        QPolygonF star;
        for (int i = 0; i < 24; ++i) {
            const qreal a = i * M_PI / 12;
            const qreal r = i % 2 == 0 ? 10.5 : 8.6;
            star << QPointF(12 + std::cos(a) * r, 12 + std::sin(a) * r);
        }
        QPainterPath rosette;
        rosette.addPolygon(star);
        rosette.closeSubpath();
        QPainterPath tick;
        tick.moveTo(7.5, 12.3);
        tick.lineTo(10.7, 15.5);
        tick.lineTo(16.5, 9.2);
        const QPainterPath cut =
            QPainterPathStroker(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)).createStroke(tick);
        fill(p, rosette.subtracted(cut), c);
        break;
    }
    case IconKind::share:
        fill(p, circle({18, 5.5}, 2.8), c);
        fill(p, circle({6, 12}, 2.8), c);
        fill(p, circle({18, 18.5}, 2.8), c);
        line(p, {8.3, 10.8}, {15.7, 6.8}, c, 1.8);
        line(p, {8.3, 13.2}, {15.7, 17.2}, c, 1.8);
        break;
    case IconKind::inbox:
        // A tray with a dip in its front edge.
        stroke(p, roundRect(3.5, 4, 17, 16, 2), c);
        stroke(p, [] {
            QPainterPath s;
            s.moveTo(3.5, 13.5);
            s.lineTo(8.5, 13.5);
            s.lineTo(10, 16);
            s.lineTo(14, 16);
            s.lineTo(15.5, 13.5);
            s.lineTo(20.5, 13.5);
            return s;
        }(), c);
        break;
    case IconKind::timer:
        // A stopwatch: the dial, its crown and the hand.
        stroke(p, circle({12, 13.5}, 7.5), c);
        line(p, {10, 2.5}, {14, 2.5}, c);
        line(p, {12, 2.5}, {12, 6}, c);
        line(p, {12, 13.5}, {12, 9.5}, c);
        line(p, {18, 6.5}, {19.5, 5}, c);
        break;
    case IconKind::camera:
        stroke(p, [] {
            QPainterPath s;
            s.moveTo(3, 8.5);
            s.lineTo(7.5, 8.5);
            s.lineTo(9, 6);
            s.lineTo(15, 6);
            s.lineTo(16.5, 8.5);
            s.lineTo(21, 8.5);
            s.lineTo(21, 19);
            s.lineTo(3, 19);
            s.closeSubpath();
            return s;
        }(), c);
        stroke(p, circle({12, 13.5}, 3.5), c);
        break;
    case IconKind::moreVert:
        for (const qreal y : {5.5, 12.0, 18.5})
            fill(p, circle(QPointF(12, y), 2), c);
        break;
    case IconKind::qrCode:
        // Three finder squares and a few modules.
        for (const QPointF at : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
            stroke(p, roundRect(at.x() + 0.75, at.y() + 0.75, 5.5, 5.5, 0.5), c, 1.5);
            fill(p, roundRect(at.x() + 2.5, at.y() + 2.5, 2, 2, 0.2), c);
        }
        for (const QPointF at :
             {QPointF(14, 14), QPointF(18, 14), QPointF(16, 16.5), QPointF(14, 19), QPointF(18.5, 19)})
            fill(p, roundRect(at.x(), at.y(), 2.5, 2.5, 0.3), c);
        break;
    case IconKind::phone:
        fill(p, handset(), c);
        break;
    case IconKind::callEnd:
        // The receiver laid down, turned by 135 degrees about the middle.
        p.translate(12, 12);
        p.rotate(135);
        p.translate(-12, -12);
        fill(p, handset(), c);
        break;
    case IconKind::videocam:
        fill(p, videoCamera(), c);
        break;
    case IconKind::videocamOff:
        outlinePen(p, c);
        p.drawPath(videoCamera());
        strike(p, c);
        break;
    case IconKind::mic:
    case IconKind::micOff:
        outlinePen(p, c);
        if (kind == IconKind::mic)
            fill(p, microphone(), c);
        else
            p.drawPath(microphone());
        p.drawArc(QRectF(5.5, 6.5, 13, 11), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
        p.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
        if (kind == IconKind::micOff)
            strike(p, c);
        break;
    case IconKind::volumeUp:
        outlinePen(p, c);
        fill(p, speakerBody(), c);
        p.drawArc(QRectF(10, 8, 6, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(10, 4.5, 10, 15), -60 * 16, 120 * 16);
        break;
    case IconKind::volumeOff:
        outlinePen(p, c);
        p.drawPath(speakerBody());
        p.drawLine(QPointF(15.5, 9.5), QPointF(20.5, 14.5));
        p.drawLine(QPointF(20.5, 9.5), QPointF(15.5, 14.5));
        break;
    case IconKind::hold:
        p.fillRect(QRectF(6.5, 5, 4, 14), c);
        p.fillRect(QRectF(13.5, 5, 4, 14), c);
        break;
    case IconKind::play: {
        QPainterPath triangle;
        triangle.moveTo(7.5, 4.5);
        triangle.lineTo(19.5, 12);
        triangle.lineTo(7.5, 19.5);
        triangle.closeSubpath();
        fill(p, triangle, c);
        break;
    }
    case IconKind::cameraSwitch:
        outlinePen(p, c);
        p.drawPath(videoCamera());
        p.drawArc(QRectF(5.5, 8.5, 7, 7), 30 * 16, 240 * 16);
        p.drawLine(QPointF(12, 10), QPointF(12.5, 12.5));
        break;
    case IconKind::signalBars:
        for (int i = 0; i < 4; ++i) {
            const qreal h = 5 + 4.5 * i;
            p.fillRect(QRectF(3 + 5 * i, 21 - h, 3, h), c);
        }
        break;
    case IconKind::emoji: {
        // A round face: two eyes and a smile.
        QPainterPath face;
        face.addEllipse(QPointF(12, 12), 9, 9);
        stroke(p, face, c);
        QPainterPath eyes;
        eyes.addEllipse(QPointF(9, 10), 1.3, 1.3);
        eyes.addEllipse(QPointF(15, 10), 1.3, 1.3);
        fill(p, eyes, c);
        QPainterPath smile;
        smile.moveTo(8, 14);
        smile.cubicTo(9.5, 17, 14.5, 17, 16, 14);
        stroke(p, smile, c);
        break;
    }
    case IconKind::flag: {
        // A pole and a waving cloth.
        QPainterPath pole;
        pole.moveTo(5, 21);
        pole.lineTo(5, 3);
        stroke(p, pole, c);
        QPainterPath cloth;
        cloth.moveTo(5, 4);
        cloth.cubicTo(9, 2, 12, 6, 19, 4);
        cloth.lineTo(19, 13);
        cloth.cubicTo(12, 15, 9, 11, 5, 13);
        cloth.closeSubpath();
        fill(p, cloth, c);
        break;
    }
    }
    painter.restore();
}

QPixmap squarePixmap(int size, qreal dpr, const SquarePainter &paint)
{
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size));
    return pm;
}

QIcon squareIcon(int size, const SquarePainter &paint)
{
    QIcon icon;
    icon.addPixmap(squarePixmap(size, 1.0, paint));
    icon.addPixmap(squarePixmap(size, 2.0, paint));
    return icon;
}

QPixmap iconPixmap(IconKind kind, const QColor &color, int size, qreal dpr)
{
    return squarePixmap(size, dpr, [&](QPainter &p, const QRectF &r) { paintIcon(p, r, kind, color); });
}

QIcon makeIcon(IconKind kind, const QColor &color, int size)
{
    return squareIcon(size, [&](QPainter &p, const QRectF &r) { paintIcon(p, r, kind, color); });
}

} // namespace korvelin::ui
