#pragma once
// Drag a message row to the right with a finger or a stylus to answer it: the row follows, a
// reply sign fades in behind it, one selection click marks the point from which letting go
// replies, and on release the row glides back. A mouse never swipes, and a touch that moves
// mostly up or down is left to the timeline's scrolling.
//
// A followed finger is also the row's mouse until it swipes: its press, moves and release reach
// the child under it as mouse events, so a tap or a held finger works as with a mouse (a long
// press opens what it opens). Once the finger swipes or scrolls, the child's press is ended with
// no click. A touch the wrapper does not follow is left to Qt's own mouse emulation.
//
// The wrapper owns its child and the return animation. GUI thread only.

#include <QEvent>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QEventPoint;
class QInputDevice;
class QVariantAnimation;

namespace korvelin::ui {

// The platform's haptic feedback. Desktop machines mostly have none; the kit never assumes one.
class Haptics {
public:
    virtual ~Haptics() = default;
    virtual void selectionClick() = 0;
};

class SwipeToReply : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal startDistance = 12;
    static constexpr qreal replyThreshold = 56;
    static constexpr qreal maxOffset = 76;

    // Takes ownership of `child`. `haptics` may be none (no feedback) and must outlive the wrapper.
    SwipeToReply(QWidget *child, std::function<void()> onReply, bool enabled, Haptics *haptics = nullptr,
                 QWidget *parent = nullptr);

    void setEnabledSwipe(bool enabled);
    void setOnReply(std::function<void()> onReply) { _onReply = std::move(onReply); }
    [[nodiscard]] bool swipeEnabled() const { return _enabled; }
    [[nodiscard]] QWidget *child() const { return _child; }
    [[nodiscard]] qreal offset() const { return _offset; }
    [[nodiscard]] bool isDragging() const { return _dragging; }
    [[nodiscard]] bool isTracking() const { return _tracked.has_value(); }
    // The offset's progress towards the reply threshold, 0 to 1.
    [[nodiscard]] qreal progress() const;

    // The glide back; tests shorten it.
    void setReturnDuration(std::chrono::milliseconds duration);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    static bool isFinger(const QInputDevice *device, bool eraser);
    void down(int id, QPointF pos, bool finger);
    void move(int id, QPointF pos);
    // A cancelled touch springs back without replying: the system took the finger away.
    void up(int id, bool cancelled = false);
    void setOffset(qreal offset);
    [[nodiscard]] QWidget *pressTarget(QPointF pos) const;
    void pressChild(const QEventPoint &point);
    void forwardToChild(QEvent::Type type, const QEventPoint &point);
    void releaseChildAway();
    static void sendToChild(QWidget *target, QEvent::Type type, QPointF local, QPointF scene, QPointF global);

    QWidget *_child;
    std::function<void()> _onReply;
    bool _enabled;
    Haptics *_haptics;
    qreal _offset = 0;
    qreal _returnStart = 0;
    std::optional<int> _tracked;
    QPointF _start;
    bool _dragging = false;
    bool _crossed = false;
    // The child that the followed finger pressed, while its press lasts.
    QPointer<QWidget> _pressed;
    QVariantAnimation *_zurueck;
};

} // namespace korvelin::ui
