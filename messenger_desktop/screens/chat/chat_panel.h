#pragma once
// The chat panel of the main screen: one conversation's header (or the selection bar), its
// timeline and the composer; or, while the main screen shows a picture full-size, only that.
// One panel lives as long as the main screen shows some conversation; selecting another
// conversation hands it the new peer (setPeerJid).
//
// The panel is the coordinator of its parts, each in a file of its own in this folder: the
// header with its call buttons (chat_header), the timeline (chat_timeline), the composer with
// drafts, sending and commands (chat_composer_wiring.cpp), attachments and voice messages
// (chat_attachments.cpp), the search (chat_search.cpp) and the message actions, context menu
// and selection (chat_message_actions.cpp).
//
// The timeline's entries are taken from the engine at every change notification (a conversation
// that only grew extends them), but its rows are made only near the viewport: the timeline is a
// windowed list (ui::WindowedList) that keeps each row's height per message and width, makes the
// rows that come near the viewport and drops those far from it, and keeps what is on screen in
// place when rows above it change. A live row keeps its bubble (by message id), which is handed
// new parameters only when something it shows changed. An incoming message in a long
// conversation therefore costs one more entry and one new row, and opening one costs the rows on
// screen. A row whose bubble runs a vapor countdown, plays a voice message or shows its action
// dialog stays while that lasts, so scrolling away never restarts or cuts off any of them.
//
// Changing the peer saves the old conversation's draft and starts the new one with a fresh
// composer, no reply and no vapor mode, then restores the new conversation's own draft: nothing
// typed or quoted for one peer is ever sent to another.
//
// The services are the root's (AppServices) and outlive the panel. GUI thread only.

#include <QCoro/QCoroTask>

#include "app/messenger_desktop_app.h"
#include "chat/chat_command.h"
#include "chat/chat_composer.h"
#include "chat/chat_entry.h"
#include "chat/chat_jump.h"
#include "chat/message_bubble.h"
#include "chat/message_selection.h"
#include "common/glass_dialog.h"
#include "common/windowed_list.h"
#include "model/message.h"
#include "model/signal_reaction.h"
#include "model/vapor_timer.h"
#include "providers/chat/chat_change.h"
#include "screens/chat/chat_header.h"
#include "screens/chat/chat_timeline.h"
#include "screens/chat/message_action_sheets.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace korvelin {

namespace ui {
class ImageLightbox;
class SelectionAppBar;
class ScrollToBottomButton;
} // namespace ui

class ChatDetailPanel : public QWidget {
    Q_OBJECT
public:
    ChatDetailPanel(const AppServices &services, QString peerJid, std::function<void()> onBack,
                    QWidget *parent = nullptr);
    ~ChatDetailPanel() override;

    [[nodiscard]] const QString &peerJid() const { return _peerJid; }
    // Saves the old draft, resets the view and restores the new peer's draft; the same peer
    // again changes nothing.
    void setPeerJid(const QString &peerJid);
    // The main screen's full-size picture: while set, the panel shows only it.
    void setLightboxUrl(const std::optional<QString> &url);
    [[nodiscard]] const std::optional<QString> &lightboxUrl() const { return _lightboxUrl; }
    // Opening a picture full-size and closing it again; both go through the main screen.
    void setLightboxHandlers(std::function<void(const QString &)> onImageTap,
                             std::function<void()> onCloseLightbox);
    void focusComposer();
    // What the composer's microphone button does (start a voice message, or stop and send the one
    // being recorded) and its attachment button; false while the composer is not shown.
    bool toggleVoiceRecording();
    bool openAttachments();
    // Saves a pending draft at once (the chat is being closed).
    void flushDraft();

    // The composer's send callback: a command is carried out, any other text sent.
    void handleSendText(const QString &text);
    void handleVaporModeChanged(bool on, std::optional<VaporTimer> timer);
    void handleReply(const Message &message);
    void handleVaporReply(const Message &message);
    void cancelReply();

    // Attachments and voice messages: a pick through the image picker ("Bild") or the file
    // picker ("Video", "Datei"), and the recording the composer made. A picked file is read on a
    // worker thread; one larger than the service takes is refused with a notice unread.
    enum class AttachmentKind { image, video, file };
    void pickAttachment(AttachmentKind kind);
    void handleSendFile(const QString &peer, const QByteArray &bytes, const QString &fileName,
                        const QString &mimeType);
    void handleSendVoice(const QByteArray &wav, int durationSeconds);

    // The timeline's operations that the bubbles, the rows and the selection bar call.
    void jumpToMessage(const QString &messageId);
    void toggleSelect(const QString &messageId);
    void clearSelection();
    void scrollToBottom(bool animated = true);

    // The notice at the bottom of this panel, above the composer (4 s).
    void zeigeHinweis(const QString &text);
    // The same in `color`, or in `color` on `background`.
    void zeigeHinweis(const QString &text, const QColor &color, std::optional<QColor> background = std::nullopt);
    [[nodiscard]] static QString helpText();
    // A text laid out into lines of `width` px, at most `maxLines` of them; when it needs more,
    // the last one shown ends in an ellipsis.
    [[nodiscard]] static QStringList clampedLines(const QString &text, const QFont &font, int width,
                                                  int maxLines);

    // ---- State, for the main screen and the tests ------------------------------------------
    [[nodiscard]] const std::optional<Message> &replyTo() const { return _replyTo; }
    [[nodiscard]] bool vaporMode() const { return _vaporMode; }
    [[nodiscard]] const std::optional<VaporTimer> &vaporTimer() const { return _vaporTimer; }
    [[nodiscard]] ui::ChatComposer *composer() const { return _composer; }
    [[nodiscard]] ui::ChatComposerController &composerController() { return _composerController; }
    // The message rows that exist (those near the viewport), in timeline order.
    [[nodiscard]] QList<MessageRow *> rows() const;
    // Every row that exists, in timeline order (separators, divider, notices and messages).
    [[nodiscard]] QList<QWidget *> timelineRows() const;
    [[nodiscard]] const QList<ui::ChatEntry> &entries() const { return _entries; }
    [[nodiscard]] const std::optional<QString> &firstUnreadMessageId() const { return _firstUnreadMessageId; }
    [[nodiscard]] const std::optional<QString> &lastSeenMessageId() const { return _lastSeenMessageId; }
    [[nodiscard]] const std::optional<QString> &highlightedMessageId() const { return _highlightedMessageId; }
    [[nodiscard]] const ui::MessageSelection &selection() const { return _selection; }
    [[nodiscard]] bool showScrollToBottom() const { return _showScrollToBottom; }
    [[nodiscard]] bool isScrollAnimating() const;
    // The animation of the list's way to its end (its duration and curve, driven by tests).
    [[nodiscard]] QVariantAnimation *scrollAnimation() const;
    [[nodiscard]] QWidget *header() const { return _header; }
    [[nodiscard]] ui::SelectionAppBar *selectionBar() const { return _selectionBar; }
    [[nodiscard]] QWidget *timelineArea() const { return _timelineArea; }
    [[nodiscard]] QScrollArea *scrollArea() const;
    [[nodiscard]] ui::WindowedList *timelineList() const { return _list; }
    [[nodiscard]] ui::ScrollToBottomButton *scrollToBottomButton() const { return _toBottom; }
    [[nodiscard]] ui::ImageLightbox *lightbox() const { return _lightbox; }
    [[nodiscard]] QWidget *peerArea() const { return _header->peerArea(); }
    [[nodiscard]] QLabel *peerNameLabel() const { return _header->nameLabel(); }
    [[nodiscard]] QLabel *statusLabel() const { return _header->statusLabel(); }
    [[nodiscard]] QLabel *trustLabel() const { return _header->trustLabel(); }
    [[nodiscard]] QLabel *availabilityLabel() const { return _header->availabilityLabel(); }
    [[nodiscard]] QLabel *emptyLabel() const { return _empty; }
    [[nodiscard]] QToolButton *headerButton(const QString &toolTip) const;
    [[nodiscard]] QToolButton *videoCallButton() const { return headerButton(QStringLiteral("Video-Anruf")); }
    [[nodiscard]] QToolButton *callButton() const { return headerButton(QStringLiteral("Anrufen")); }
    [[nodiscard]] const QString &lastNotice() const { return _lastNotice; }
    [[nodiscard]] ui::ChatJump &chatJump() { return *_chatJump; }

    // ---- Durations (the product's values by default; tests shorten them) -------------------
    // The delayed draft save after the last keystroke (2 s).
    void setDraftSaveDelay(std::chrono::milliseconds d) { _draftTimer.setInterval(d); }
    [[nodiscard]] bool draftSavePending() const { return _draftTimer.isActive(); }
    // Following the end when a message arrives near it (200 ms).
    void setScrollAnimationDuration(std::chrono::milliseconds d) { _scrollDuration = d; }
    [[nodiscard]] std::chrono::milliseconds scrollAnimationDuration() const { return _scrollDuration; }
    // The highlight of a message jumped to (1600 ms).
    void setHighlightDuration(std::chrono::milliseconds d) { _highlightTimer.setInterval(d); }

    // Within this distance of the end, a new message makes the list follow (150 px).
    static constexpr int followDistance = 150;
    // A shown timeline takes at most this many new messages at its end in one turn of the event
    // loop; a longer growth comes over the next turns.
    static constexpr qsizetype growthPerTurn = 500;
    // Whether messages of the engine wait for a later turn to become entries.
    [[nodiscard]] bool entriesPending() const { return _entryCache.pending(); }

signals:
    // A notice was shown (tests and the main window's notice bar).
    void noticeShown(const QString &text);
    // The peer's profile was asked for (peer area, "Suche" and "Menü").
    void profileRequested(const QString &peerName, bool online, const QString &peerJid);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // ---- The panel (chat_panel.cpp) -----------------------------------------------------------
    // One drawing: reads the engine, updates header, timeline and composer.
    void redraw();
    [[nodiscard]] QString peerName() const;
    [[nodiscard]] QString ownJid() const;
    [[nodiscard]] bool isOwn(const Message &message) const;
    [[nodiscard]] bool isFromUser(const Message &message) const;
    [[nodiscard]] bool isOnline() const;
    // Waits for a send that answers whether it went out; when it did not and the panel is still
    // there, the notice.
    QCoro::Task<void> reportUnsent(QCoro::Task<bool> send, QString notice);
    // A message to the peer waits unsent for want of the peer's keys: the notice says why, after
    // asking the service whether the user exists at all.
    QCoro::Task<void> reportHeldWithoutKeys(QString peer);

    // ---- Header and calls (chat_header.cpp) ---------------------------------------------------
    void refreshHeader(const QList<Message> &filtered);
    void startCall(bool isVideo, std::optional<QString> jid, QString betreff);

    // ---- Composer, drafts, sending and commands (chat_composer_wiring.cpp) --------------------
    void makeComposer();
    [[nodiscard]] ui::ChatComposer::Params composerParams();
    void sichereEntwurf(const QString &peer);
    void holeEntwurf();
    void fuehreBefehlAus(const ui::ChatCommand &command);

    // ---- Search (chat_search.cpp) -------------------------------------------------------------
    void sucheUeberGeraete(const QString &text);
    QCoro::Task<void> runSearch(QString text);
    // The hits in a list that makes rows only for what is on screen, each hit under a divider.
    [[nodiscard]] static QWidget *searchResultList(const QList<SearchHit> &hits);

    // ---- Attachments and voice messages (chat_attachments.cpp) --------------------------------
    QCoro::Task<void> runPick(AttachmentKind kind);
    void handleFileTap(const QString &url);
    void handleImageTap(const QString &url);

    // ---- Timeline and scrolling (chat_timeline.cpp) -------------------------------------------
    // The timeline area: the windowed list, its empty text and the button to the end.
    [[nodiscard]] QWidget *makeTimeline();
    void refreshTimeline();
    void refreshScrollButton();
    void captureFirstUnread();
    void handleEntryCountChanged(int n);
    void updateLastSeen(const QList<Message> &filtered);
    void onScroll();
    // The rows of the end are there: the slide to it starts, at most a screen above it.
    void slideToEnd();
    [[nodiscard]] bool hasScrollPosition() const;
    [[nodiscard]] bool isNearBottom() const;
    [[nodiscard]] QList<ui::ChatEntry> currentEntries();
    QCoro::Task<void> runJump(QString messageId);
    void placeScrollButton();
    [[nodiscard]] ui::MessageBubble::Params bubbleParams(const ui::MessageEntry &entry);
    // The timeline list's part: a row for an entry, bringing a message row up to date, a height
    // for an entry without a row, and which rows stay when far away.
    [[nodiscard]] QWidget *makeTimelineRow(int index);
    [[nodiscard]] QWidget *makeMarkerRow(const ui::ChatEntry &entry);
    void updateMessageRow(const ui::MessageEntry &entry, MessageRow *row);
    [[nodiscard]] QString rowSignature(const ui::MessageEntry &entry);
    [[nodiscard]] int estimateRow(int index, int width);
    [[nodiscard]] bool keepRow(const QWidget *row) const;
    // Whether the filtered messages hold this id (a reply's quoted message).
    [[nodiscard]] bool holdsFiltered(const QString &id);

    // ---- Message actions, context menu and selection (chat_message_actions.cpp) ---------------
    void showRowMenu(const Message &message, const QPoint &globalPos);
    // The operations of the sheet and the context menu, bound to one message.
    [[nodiscard]] MessageActions actionsFor(const Message &message);
    void showMessageActions(const Message &message);
    void showReactionPicker(const Message &message);
    void showReportDialog(const QString &userName);
    void handleReact(const Message &message, SignalReaction reaction);
    void handleDelete(const Message &message);
    void handleForward(const Message &message);
    void handleRecall(const Message &message);
    void copyMessage(const Message &message);
    void deleteSelection(const QList<Message> &filtered);
    void forwardAll(const QList<Message> &messages);
    void copySelection(const QList<Message> &filtered);
    void showUserProfile();
    void showContactInfo();
    QCoro::Task<void> react(QString jid, QString messageId, SignalReaction reaction);
    QCoro::Task<void> recall(QString jid, QString messageId);

    AppServices _services;
    QString _peerJid;
    std::function<void()> _onBack;
    std::optional<QString> _lightboxUrl;
    std::function<void(const QString &)> _onImageTap;
    std::function<void()> _onCloseLightbox;

    std::optional<Message> _replyTo;
    bool _vaporMode = false;
    std::optional<VaporTimer> _vaporTimer;
    ui::ChatComposerController _composerController;
    QTimer _draftTimer;
    QString _lastNotice;

    // What the engine's next changed() is about.
    std::optional<ChatChange> _engineChange;

    // Timeline state.
    int _lastEntryCount = 0;
    bool _showScrollToBottom = false;
    std::optional<QString> _lastSeenMessageId;
    ui::ChatEntryCache _entryCache;
    QList<ui::ChatEntry> _entries;
    std::optional<QString> _firstUnreadMessageId;
    // Shared with a jump under way, which may outlive the panel.
    std::shared_ptr<ui::ChatJump> _chatJump = std::make_shared<ui::ChatJump>();
    std::optional<QString> _highlightedMessageId;
    QTimer _highlightTimer;
    ui::MessageSelection _selection;
    bool _prunePending = false;
    // The next growth lands at the end at once (a change of peer).
    bool _instantEnd = false;
    // A growth under way over several turns: whether the reader was near the end when it began.
    std::optional<bool> _followFrom;
    bool _nextPartPosted = false;
    std::chrono::milliseconds _scrollDuration{200};

    QList<Message> _filtered;
    // The timeline list's items, one per entry.
    QList<ui::WindowedList::Item> _items;
    // Where the first _filteredIdsCount filtered messages stand by id (the first of each id),
    // made when a reply row asks.
    QHash<QString, qsizetype> _filteredIds;
    qsizetype _filteredIdsCount = 0;
    // The quoted message of a jump under way: its row is made at once and stays until the jump ends.
    std::optional<QString> _jumpTarget;
    // The running scroll animation goes to the end, wherever the end moves meanwhile.
    bool _animatingToEnd = false;
    // A slide to the end waits for the rows of the end to be made.
    bool _preparingEnd = false;
    // Heights of rows never made, worked out from the theme's fonts for one width.
    struct RowEstimate {
        int width = -1;
        int textLine = 0;
        int charsPerLine = 1;
        int textBubble = 0;
        int replyPreview = 0;
        int vaporLines = 0;
        int smallLine = 0;
        int date = 0;
        int divider = 0;
        int notice = 0;
    };
    RowEstimate _rowEstimate;

    // Widgets.
    QStackedLayout *_pages = nullptr; // the chat, or the full-size picture
    QWidget *_chatPage = nullptr;
    QStackedWidget *_headerStack = nullptr;
    ChatHeader *_header = nullptr;
    ui::SelectionAppBar *_selectionBar = nullptr;
    QWidget *_timelineArea = nullptr;
    QStackedLayout *_timelineStack = nullptr;
    ui::WindowedList *_list = nullptr;
    QLabel *_empty = nullptr;
    ui::ScrollToBottomButton *_toBottom = nullptr;
    QPropertyAnimation *_scrollAnimation = nullptr;
    std::shared_ptr<ui::ScrollAreaController> _scrollController;
    QVBoxLayout *_composerSlot = nullptr;
    QPointer<ui::ChatComposer> _composer;
    QPointer<ui::ImageLightbox> _lightbox;
};

} // namespace korvelin
