#pragma once
// The kit's monochrome icons, drawn as vector paths on a 24-unit grid so they take any colour and
// size. A filled and an outlined variant exist where the components switch between them.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <functional>

class QPainter;

namespace korvelin::ui {

enum class IconKind {
    deleteFilled,
    deleteOutline,
    pushPin,
    pushPinOutline,
    notificationsOff,
    notificationsActive,
    raisedHand,
    archive,
    archiveOutline,
    unarchive,
    devices,
    infoOutline,
    copy,
    check,
    person,
    personOutline,
    chat,
    chatOutline,
    people,
    peopleOutline,
    settings,
    settingsOutline,
    lock,
    visibility,
    visibilityOff,
    arrowBack,
    key,
    shield,
    shieldOutline,
    clock,
    block,
    photo,
    emergency,
    child,
    pause,
    edit,
    add,
    close,
    refresh,
    keyboard,
    handshake,
    errorOutline,
    calendar,
    place,
    search,
    verified,
    share,
    inbox,
    timer,
    camera,
    moreVert,
    qrCode,
    // The marks of a call.
    phone,
    callEnd,
    videocam,
    videocamOff,
    mic,
    micOff,
    volumeUp,
    volumeOff,
    // Square bars, beside the rounded ones of pause.
    hold,
    play,
    cameraSwitch,
    signalBars,
    emoji,
    flag,
};

// Draws the icon into the square `rect` in `color`.
void paintIcon(QPainter &painter, const QRectF &rect, IconKind kind, const QColor &color);
// A pixmap of `size` device-independent pixels, sharp on the given device pixel ratio.
[[nodiscard]] QPixmap iconPixmap(IconKind kind, const QColor &color, int size, qreal dpr = 1.0);
[[nodiscard]] QIcon makeIcon(IconKind kind, const QColor &color, int size);

// A square pixmap of `size` pixels at `dpr`, drawn by `paint` into (0, 0, size, size); and an
// icon holding it at ratios 1 and 2. Every glyph set of the kit makes its pixmaps this way.
using SquarePainter = std::function<void(QPainter &, const QRectF &)>;
[[nodiscard]] QPixmap squarePixmap(int size, qreal dpr, const SquarePainter &paint);
[[nodiscard]] QIcon squareIcon(int size, const SquarePainter &paint);

} // namespace korvelin::ui
