#pragma once
// One message of the chat timeline: the body by type and format, the quoted message of a reply,
// the reactions, the time and (for own messages) the delivery mark, the countdown of a vapor
// message, the link that recalls an own message during the undo-send window, and the action
// dialog "Nachricht" of a long press. The whole row is wrapped in SwipeToReply.
//
// The bubble holds view state only and changes no data: every effect leaves through a callback
// of its Params, called with exactly the arguments named there. The chat panel builds one bubble
// per message row and calls setParams() on every redraw; for the same message id the running
// countdown, a playing voice body and a swipe in progress carry on. Times are read from the
// injected Clock (the monotonic one for the countdown, the wall clock for the recall window).
// GUI thread only.

#ifndef Q_MOC_RUN
#include "chat/bubble_bodies.h"
#include "chat/chat_jump.h"
#include "chat/swipe_to_reply.h"
#include "model/message.h"
#include "model/signal_reaction.h"
#include "util/timestamp.h"
#endif

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTimer;
class QVBoxLayout;
class QVariantAnimation;

namespace korvelin::ui {

class GlassDialog;
class MessageText;
class ReactionRow;

class MessageBubble : public QWidget {
    Q_OBJECT
public:
    struct Params {
        Message message;
        QString ownJid;
        bool isOutgoing = false;
        QList<Message> allMessages;
        QString peerName;
        bool firstInGroup = true;
        bool lastInGroup = true;
        std::function<QString(const QString &)> resolveMediaUrl;
        std::function<QString(qint64)> formatFileSize;
        std::function<void(const QString &url)> onFileTap;
        std::function<void()> onVaporRead;
        bool recallEnabled = false;
        int recallWindowSeconds = 0;
        std::function<bool()> canRecall;
        std::function<void(const Message &)> onReply;
        std::function<void(const Message &)> onVaporReply;
        std::function<void(SignalReaction)> onReact;
        std::function<void(SignalReaction)> onReactionTap;
        std::function<void()> onDelete;
        std::function<void()> onForward;
        std::function<void()> onRecall;
        std::function<void(const QString &url)> onImageTap;
        std::function<void()> onVaporExpired;
        // For a vapor message with a lifetime: how far its countdown has run (in milliseconds of
        // the lifetime's seconds), asked when the countdown is set up and at every tick. The
        // caller keeps one countdown per message id, so a new bubble of the message counts on
        // where the last one was. None, or no function: the bubble counts from its first show.
        std::function<std::optional<std::chrono::milliseconds>()> vaporCountdown;
        std::function<void(const Message &)> onCopy;
        std::function<void(const QString &messageId)> onJumpToMessage;
        bool highlighted = false;
        bool selectionMode = false;
        bool selected = false;
        std::function<void()> onToggleSelect;

        // The layers the bubble is built with (none of them owned; each must outlive it).
        MediaContext media;
        // None: the system clock.
        const Clock *clock = nullptr;
        Haptics *haptics = nullptr;
        // The bubble attaches itself to its message's key while it exists (ChatJump::keyFor).
        std::shared_ptr<ChatJumpKey> jumpKey;
    };

    explicit MessageBubble(Params params, QWidget *parent = nullptr);
    ~MessageBubble() override;

    // A redraw of the chat panel. Another message id sets the countdown and the recall ticker up
    // afresh; the same id keeps a running countdown (also when the new value carries the same
    // vapor body again) and dissolves the bubble when the message now carries the expired mark.
    void setParams(Params params);
    [[nodiscard]] const Params &params() const { return _params; }
    // The message's place in its group changed (a message joined the group after it) and nothing
    // else: only the row's margins and the frame's corners follow, the content is not built again.
    void setGroupPlace(bool firstInGroup, bool lastInGroup);

    // Both tickers' period; tests shorten it before the bubble is shown.
    std::chrono::milliseconds tickInterval{1000};
    // How long a press must be held to open the action dialog.
    std::chrono::milliseconds longPressTime{500};

    // ---- Texts and rules, also for the chat panel's tests -----------------------------------
    // "nach Lesen" for none or 0 and less, "30s", "5m", "1h".
    [[nodiscard]] static QString formatVaporTimer(std::optional<int> seconds);
    // Whole minutes, ":", two-digit seconds: 300 gives "5:00", 3600 "60:00".
    [[nodiscard]] static QString formatRemaining(int seconds);
    // "HH:MM" of the local time.
    [[nodiscard]] static QString formatTime(Timestamp timestamp);
    // The one-line text of the action dialog and the spoken label.
    [[nodiscard]] static QString displayText(const Message &message);

    [[nodiscard]] bool isDissolved() const { return _dissolved; }
    [[nodiscard]] QString countdownText() const { return _countdown; }
    [[nodiscard]] bool isCountdownRunning() const;
    [[nodiscard]] bool isRecallTickerRunning() const;
    [[nodiscard]] bool isWithinRecallWindow() const;
    [[nodiscard]] bool canRecallNow() const;
    [[nodiscard]] QString semanticsLabel() const;
    [[nodiscard]] QColor fillColor() const;
    [[nodiscard]] QColor outlineColor() const;
    [[nodiscard]] QColor rowBackground() const { return _rowColor; }
    // Radii of the frame's corners: top left, top right, bottom right, bottom left.
    [[nodiscard]] std::array<qreal, 4> cornerRadii() const;
    [[nodiscard]] QMargins rowMargins() const;
    [[nodiscard]] int bottomPadding() const;

    // Widgets of the current build; null when not shown.
    [[nodiscard]] SwipeToReply *swipe() const { return _swipe; }
    [[nodiscard]] QWidget *frame() const { return _frame; }
    [[nodiscard]] QWidget *body() const { return _body; }
    // The text of a text message: a label, or for a long text (MessageText::wanted) the long
    // text's view; the other one is null.
    [[nodiscard]] QLabel *textLabel() const { return _text; }
    [[nodiscard]] MessageText *longText() const { return _longText; }
    [[nodiscard]] QLabel *vaporChip() const { return _chipLabel; }
    [[nodiscard]] QLabel *countdownLabel() const { return _countdownLabel; }
    [[nodiscard]] QLabel *timeLabel() const { return _timeLabel; }
    [[nodiscard]] QLabel *recallLink() const { return _recallLink; }
    [[nodiscard]] QWidget *replyPreview() const { return _reply; }
    [[nodiscard]] ReactionRow *reactionRow() const { return _reactions; }
    // The status mark's glyph and colour; none for a message of the peer.
    [[nodiscard]] std::optional<ChatGlyph> statusGlyph() const;
    [[nodiscard]] QColor statusColor() const;
    [[nodiscard]] GlassDialog *actionDialog() const { return _dialog; }

    void showMessageActionDialog();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void firstShow();
    void rebuild();
    void buildFrameContent(QVBoxLayout *column);
    QWidget *buildBody();
    QWidget *buildTextBody();
    QWidget *buildReactionOnlyBody();
    QWidget *buildReplyPreview();
    QWidget *buildVaporChip();
    void watchPointer(QWidget *root);
    void longPressed();
    void tapped();

    void initVaporTimer();
    void vaporTick();
    void initRecallTimer();
    void recallTick();
    void reportVaporRead();
    void refreshRecallLink();
    void refreshSwipe();
    void animateRow();
    [[nodiscard]] qint64 recallElapsedSeconds() const;
    [[nodiscard]] const Clock &clock() const;
    [[nodiscard]] bool swipeAllowed() const;

    Params _params;
    bool _shownOnce = false;
    bool _vaporReadReported = false;

    // Countdown
    // How far the countdown has run, by the caller's countdown or else by the clock since start.
    [[nodiscard]] std::chrono::milliseconds countdownRun() const;
    // The countdown text from how far it has run; true once it has ended (then dissolved).
    bool updateCountdown();

    QTimer *_countdownTicker;
    std::optional<std::chrono::microseconds> _countdownStart;
    int _countdownFull = 0;
    QString _countdown;
    bool _dissolved = false;
    // Recall
    QTimer *_recallTicker;

    // Row background
    QColor _rowColor;
    QVariantAnimation *_rowFade;

    // Pointer
    QTimer *_longPress;
    QPointF _pressAt;
    bool _pressing = false;
    bool _longFired = false;

    // Current build
    SwipeToReply *_swipe = nullptr;
    QWidget *_row = nullptr;
    QWidget *_column = nullptr;
    QWidget *_frame = nullptr;
    QWidget *_body = nullptr;
    QPointer<VoiceBubble> _voice;
    QLabel *_text = nullptr;
    MessageText *_longText = nullptr;
    QLabel *_chipLabel = nullptr;
    QLabel *_countdownLabel = nullptr;
    QLabel *_timeLabel = nullptr;
    QLabel *_recallLink = nullptr;
    QWidget *_reply = nullptr;
    ReactionRow *_reactions = nullptr;
    QPointer<GlassDialog> _dialog;
};

} // namespace korvelin::ui
