#pragma once
// The chat components' own marks (send, microphone, reply, status ticks, file kinds, ...), drawn
// as vector strokes on a 24-unit grid like the kit's common icons, so they take any colour.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace korvelin::ui {

enum class ChatGlyph {
    close,
    copy,
    forward,
    trash,
    reply,
    send,
    mic,
    stopCircle,
    attach,
    image,
    imageMissing,
    brokenImage,
    film,
    document,
    pdf,
    music,
    download,
    play,
    pause,
    clock,
    check,
    doubleCheck,
    link,
    checklist,
    undo,
    arrowDown,
    // The lightning bolt of vapor mode, drawn in one colour (not the colour emoji).
    bolt,
};

void paintChatGlyph(QPainter &painter, const QRectF &rect, ChatGlyph glyph, const QColor &color);
[[nodiscard]] QPixmap chatGlyphPixmap(ChatGlyph glyph, const QColor &color, int size, qreal dpr = 1.0);
[[nodiscard]] QIcon chatGlyphIcon(ChatGlyph glyph, const QColor &color, int size);

} // namespace korvelin::ui
