#pragma once
// The components of the conversation list: the row with its badges, the one-line preview of a
// message, the archive row, the actions sheet of one conversation and the delete confirmation.
// They keep view state only; every effect leaves through a callback the screen passes in.

// moc cannot parse the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "common/bottom_sheet.h"
#include "common/icons.h"
#include "chat/conversation_flags.h"
#include "model/conversation.h"
#include "model/message.h"
#include "util/timestamp.h"
#endif

#include <QAbstractButton>
#include <QDialog>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class QVariantAnimation;

namespace korvelin::ui {

class AvatarTileWithStatus;
class GlassDialog;

// The small marks behind a row's name, built by the main window from the profile service.
struct ConversationBadges {
    std::optional<QString> trustEmoji;
    // Only its presence shows (a note mark), never its text.
    std::optional<QString> moodSongLabel;
    std::optional<QString> availability;
    // Carried for the screens; the row does not show it.
    bool nearby = false;
    friend bool operator==(const ConversationBadges &, const ConversationBadges &) = default;
};

// One line for the list: "↩ " for replies, "💨 " and the text for vapor messages, the body of a
// text, "📷 "/"📎 " and the file name for pictures and files that carry one, else the message's
// preview ("📷 Foto", "🎥 Video", ...).
[[nodiscard]] QString conversationPreviewText(const Message &message);

// The conversation's name, or the JID's part before "@" when the name is empty.
[[nodiscard]] QString conversationDisplayName(const Conversation &conversation);

class ConversationListItem : public QWidget {
    Q_OBJECT
public:
    struct Params {
        Conversation conversation;
        bool selected = false;
        bool online = false;
        std::function<void()> onTap;
        // The delete button; the screen asks confirmDeleteConversation before it deletes.
        std::function<void()> onDelete;
        // Swiped away after the user confirmed; the screen deletes at once. Called even when the
        // row was rebuilt while the question was open, so it names the conversation, not the row.
        std::function<void()> onDismissed;
        ConversationBadges badges;
        bool pinned = false;
        bool muted = false;
        // Long press and secondary click; none on the contacts page.
        std::function<void()> onContextMenu;
    };

    explicit ConversationListItem(Params params, QWidget *parent = nullptr);

    [[nodiscard]] static QString timeTextFor(const Conversation &conversation);
    // "tippt..." while the peer types, empty without messages, else the last message's preview.
    [[nodiscard]] static QString previewFor(const Conversation &conversation);
    // Name, "online", "tippt" or the preview, time, "n ungelesen"; empty parts left out.
    [[nodiscard]] static QString semanticsLabelFor(const Conversation &conversation, bool online);

    [[nodiscard]] const Params &params() const { return _params; }
    // Shows another state of the same conversation in place, painting only the text column again,
    // when nothing else of the row changes: its last message, activity, unread count, typing,
    // badges, pin and mute (and the callbacks). False, changing nothing, when the row must be made
    // anew: another conversation or name, another online state or selection.
    bool takeParams(Params params);
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] QString dismissKey() const;
    [[nodiscard]] QString semanticsLabel() const;

    // What the row shows, for screens and tests.
    [[nodiscard]] std::optional<QString> badgeText() const;
    [[nodiscard]] QColor badgeColor() const;
    [[nodiscard]] QFont::Weight nameWeight() const;
    [[nodiscard]] QColor timeColor() const;
    [[nodiscard]] QColor previewColor() const;
    [[nodiscard]] QFont::Weight previewWeight() const;
    [[nodiscard]] bool showsNoteMark() const;
    [[nodiscard]] bool showsAvailability() const;
    [[nodiscard]] bool hovered() const { return _hovered; }
    [[nodiscard]] QColor backgroundColor() const;
    [[nodiscard]] QAbstractButton *deleteButton() const { return _delete; }
    [[nodiscard]] QWidget *deleteSlot() const { return _slot; }
    [[nodiscard]] QAbstractButton *textColumn() const { return _text; }
    [[nodiscard]] QWidget *swipeBackground() const { return _behind; }
    [[nodiscard]] QWidget *body() const { return _body; }
    [[nodiscard]] AvatarTileWithStatus *avatar() const { return _avatar; }
    // How far the body is swiped to the left (0 at rest, negative while swiped).
    [[nodiscard]] int swipeOffset() const;

    // Durations; tests shorten them.
    static inline std::chrono::milliseconds longPressTime{500};
    static inline std::chrono::milliseconds animationTime{200};
    // Part of the width past which a released swipe asks to delete.
    static constexpr qreal dismissThreshold = 0.4;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setHovered(bool hovered);
    void moveBody(int x, bool animated, std::function<void()> then = {});
    void askDismiss();
    void updateDeleteButton();

    Params _params;
    QWidget *_behind;
    QWidget *_body;
    AvatarTileWithStatus *_avatar;
    QAbstractButton *_text;
    QWidget *_slot;
    QAbstractButton *_delete;
    QTimer *_longPress;
    QVariantAnimation *_fade;
    QVariantAnimation *_slide = nullptr;
    QColor _background;
    bool _hovered = false;
    bool _pressed = false;
    bool _swiping = false;
    bool _longPressed = false;
    bool _asking = false;
    QPointF _pressAt;
};

// The archive row of the sidebar.
class ArchivedShelfTile : public QAbstractButton {
    Q_OBJECT
public:
    ArchivedShelfTile(int count, int unreadCount, std::function<void()> onTap, QWidget *parent = nullptr);
    // "Archiviert, 3 Unterhaltungen", with ", 5 ungelesen" when there are unread messages.
    [[nodiscard]] static QString semanticsLabelFor(int count, int unreadCount);
    // The unread total when above 0, else the number of archived conversations.
    [[nodiscard]] QString numberText() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _count;
    int _unread;
    std::function<void()> _onTap;
};

// The bottom sheet of one conversation's actions. Its "now" is fixed when it is built.
class ConversationActionsSheet : public BottomSheet {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onKnock;
        // The mute end, or none to unmute.
        std::function<void(std::optional<Timestamp>)> onMute;
        std::function<void()> onToggleArchive;
        std::function<void()> onTogglePin;
    };

    // Opens the sheet modal at the bottom of `context`'s window and returns at once; the sheet
    // emits finished() when it closes and deletes itself. A tap on an entry closes the sheet,
    // then calls the entry's callback; closing it otherwise calls nothing.
    static ConversationActionsSheet *show(QWidget *context, const ConversationFlags &flags, const QString &name,
                                          Callbacks callbacks, const Clock &clock = SystemClock::instance());

    ConversationActionsSheet(const ConversationFlags &flags, const QString &name, Callbacks callbacks,
                             const Timestamp &now, QWidget *parent = nullptr);

    [[nodiscard]] const Timestamp &now() const { return _now; }

private:
    void addEntry(IconKind kind, const QString &text, std::function<void()> action);

    Timestamp _now;
    Callbacks _callbacks;
};

// Asks "Chat löschen?" for `conversation` and returns at once; "Löschen" closes the dialog and
// then calls `onConfirm`, "Abbrechen" (or closing) only closes it. Returns the open dialog.
GlassDialog *confirmDeleteConversation(QWidget *context, const Conversation &conversation,
                                       std::function<void()> onConfirm);

} // namespace korvelin::ui
