#pragma once
// The chat panel's timeline rows: one message row around its bubble, and what a row tells a
// reader of the widget tree. The panel's timeline itself (the windowed list, its entries, row
// heights, scrolling and jumps) lives in chat_timeline.cpp as part of ChatDetailPanel.

#include "chat/message_bubble.h"
#include "model/message.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace korvelin {

// Every message row of the timeline is named "ChatMessage" and carries what a reader of the
// widget tree (accessibility, the test driver) needs without knowing the row's class: the
// properties "messageId", "messageStatus" (sending, sent, delivered, read), "messageText"
// (what the row shows as the message's text), "messageReplyTo" (the id of the quoted message, ""
// for none) and "messageReactions" (the reaction row's emojis, in its order, without separators).
void describeTimelineMessage(QWidget *row, const Message &message, const QString &shownText);
// The text a row shows for a message: the text of a text or vapor message, else its preview.
[[nodiscard]] QString timelineText(const Message &message);

// One message row of the timeline: the full-width area around the message's bubble. A secondary
// click opens the context menu; a long press outside the bubble opens the message's actions.
class MessageRow : public QWidget {
    Q_OBJECT
public:
    MessageRow(ui::MessageBubble::Params params, QWidget *parent = nullptr);
    [[nodiscard]] QString messageId() const { return _bubble->params().message.id(); }
    [[nodiscard]] MessageStatus status() const { return _bubble->params().message.status(); }
    [[nodiscard]] QString text() const { return property("messageText").toString(); }
    [[nodiscard]] ui::MessageBubble *bubble() const { return _bubble; }
    // Hands the bubble new parameters and refreshes the row's properties.
    void setBubbleParams(ui::MessageBubble::Params params);
    // The bubble runs something that scrolling away must not end: a vapor countdown, a voice
    // message playing, its action dialog.
    [[nodiscard]] bool isBusy() const;
    // The row is leaving the timeline: a jump no longer finds its bubble.
    void detachJumpKey();

    // How long a press on the row must be held.
    std::chrono::milliseconds longPressTime{500};
    std::function<void(const QPoint &globalPos)> onContextMenu;
    std::function<void()> onLongPress;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    ui::MessageBubble *_bubble;
    QTimer _press;
};

} // namespace korvelin
