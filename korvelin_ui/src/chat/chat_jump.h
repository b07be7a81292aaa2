#pragma once
// Moving through a long timeline: ChatJump brings a message into view even before its bubble is
// built (the timeline builds only the rows near the visible area), and ScrollToBottomButton takes
// the user back to the end with a badge of what arrived meanwhile.
//
// The chat panel owns one ChatJump per chat view and clears it when it switches peers. Every
// bubble gets the key of its message and attaches itself to it while it exists.

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QScrollArea;

namespace korvelin::ui {

// Identifies one message's bubble in the view. The bubble attaches itself while it is built; a
// destroyed bubble detaches by itself (the pointer is guarded).
class ChatJumpKey {
public:
    void attach(QWidget *bubble) { _bubble = bubble; }
    void detach(QWidget *bubble)
    {
        if (_bubble == bubble)
            _bubble = nullptr;
    }
    [[nodiscard]] QWidget *bubble() const { return _bubble; }

private:
    QPointer<QWidget> _bubble;
};

// The timeline's scrolling as the jump needs it. The offset grows from the top (oldest) to the
// bottom (newest).
class ChatScrollController {
public:
    virtual ~ChatScrollController() = default;
    // False while no view is attached (then nothing else is asked).
    [[nodiscard]] virtual bool hasPosition() const = 0;
    [[nodiscard]] virtual double offset() const = 0;
    [[nodiscard]] virtual double minOffset() const = 0;
    [[nodiscard]] virtual double maxOffset() const = 0;
    virtual void jumpTo(double offset) = 0;
    // Resumes once the view has laid out and drawn after the last change.
    virtual QCoro::Task<> nextFrame() = 0;
    // Scrolls the bubble into view, `alignment` 0 at the top edge and 1 at the bottom, animated;
    // resumes when the animation has finished.
    virtual QCoro::Task<> ensureVisible(QWidget *bubble, double alignment, std::chrono::milliseconds duration) = 0;
};

// The controller over a QScrollArea's vertical scroll bar. A destroyed area counts as detached.
class ScrollAreaController final : public ChatScrollController {
public:
    explicit ScrollAreaController(QScrollArea *area);
    [[nodiscard]] bool hasPosition() const override;
    [[nodiscard]] double offset() const override;
    [[nodiscard]] double minOffset() const override;
    [[nodiscard]] double maxOffset() const override;
    void jumpTo(double offset) override;
    QCoro::Task<> nextFrame() override;
    QCoro::Task<> ensureVisible(QWidget *bubble, double alignment, std::chrono::milliseconds duration) override;

private:
    QPointer<QScrollArea> _area;
};

class ChatJump {
public:
    static constexpr int maxAttempts = 8;
    static constexpr double alignment = 0.35;
    std::chrono::milliseconds scrollDuration{220};

    // The key of the message id, created on the first request and kept until clear().
    [[nodiscard]] std::shared_ptr<ChatJumpKey> keyFor(const QString &id);
    void clear() { _keys.clear(); }

    // True once the message's bubble was scrolled into view. `entryIndex` is the position of the
    // message's entry among the `entryCount` timeline entries; it drives the estimated offset
    // while the bubble is not built. The controller must outlive the returned task.
    [[nodiscard]] QCoro::Task<bool> jumpTo(QString id, ChatScrollController *scroll, int entryIndex, int entryCount);

private:
    QHash<QString, std::shared_ptr<ChatJumpKey>> _keys;
};

class ScrollToBottomButton : public QAbstractButton {
    Q_OBJECT
public:
    ScrollToBottomButton(std::function<void()> onPressed, int unreadCount, QWidget *parent = nullptr);
    void setUnreadCount(int unreadCount);

    [[nodiscard]] int unreadCount() const { return _unread; }
    // "" when no badge is shown, else the count or "99+".
    [[nodiscard]] QString badgeText() const;
    [[nodiscard]] QString label() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> _onPressed;
    int _unread = 0;
};

} // namespace korvelin::ui
