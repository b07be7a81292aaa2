#pragma once
// What the chat panel offers on one message besides the bubble's own dialog: the action sheet of
// a long press beside the bubble, the reaction picker it leads to, the context menu of a
// secondary click, and the question before the selected messages are deleted. Each is a modal
// window that deletes itself when it closes; a chosen entry closes it first and then runs its
// action, and closing it in any other way runs nothing. The texts a copy puts on the clipboard
// are worked out here as well. GUI thread only.

#ifndef Q_MOC_RUN
#include "model/message.h"
#include "model/signal_reaction.h"
#endif

#include <QPoint>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace korvelin {

namespace ui {
class BottomSheet;
class GlassDialog;
} // namespace ui

// The text the user sees of a message, which the bubble dialog's and the context menu's
// "Kopieren" copy: a vapor message's text; for a text message its body; else the file name when
// the message has one; else its one-line preview ("📷 Foto").
[[nodiscard]] QString messageDisplayText(const Message &message);
// What the action sheet's "Kopieren" copies: the body exactly as the message holds it (the JSON
// text of a vapor or media body, a reply's own text).
[[nodiscard]] QString messageBodyText(const Message &message);
// The sender label of a copied selection: the user name of the sender's JID.
[[nodiscard]] QString selectionSenderLabel(const Message &message);
// The title of the delete question: the count and " Nachrichten löschen?" (for one as well).
[[nodiscard]] QString deleteSelectionTitle(int count);
// The notice after forwarding or copying `count` messages.
[[nodiscard]] QString forwardedNotice(int count);
[[nodiscard]] QString copiedNotice(int count);

// The panel's operations on one message, bound to it by the caller.
struct MessageActions {
    std::function<void()> reply;
    std::function<void()> react; // opens the reaction picker
    std::function<void()> copy;
    std::function<void()> forward;
    std::function<void()> select;
    std::function<void()> remove;
};

// The sheet rising from the bottom of `context`'s window: "Antworten", "Reaktion", "Kopieren",
// "Weiterleiten" in orange and "Löschen" in red. Entries are named "MessageSheetEntry".
ui::BottomSheet *showMessageActionSheet(QWidget *context, const MessageActions &actions);
// The four quick reactions in a row of 48 px tiles; a tap closes the sheet and hands the reaction
// on. Tiles are named "ReactionPickerTile" with the property "reaction" (the reaction's name).
ui::BottomSheet *showReactionPicker(QWidget *context, std::function<void(SignalReaction)> onReact);
// The pop-up menu at `globalPos`: "Antworten", "Kopieren", "Weiterleiten", "Auswählen" and, in red,
// "Löschen". Entries are named "MessageMenuEntry".
QMenu *showMessageContextMenu(QWidget *parent, const QPoint &globalPos, const MessageActions &actions);
// "n Nachrichten löschen?" with "ABBRECHEN" (closes it) and "LÖSCHEN" (closes it, then runs
// `onConfirm`). Named "DeleteSelectionDialog"; the buttons "DeleteSelectionCancel" and
// "DeleteSelectionConfirm".
ui::GlassDialog *confirmDeleteSelection(QWidget *context, int count, std::function<void()> onConfirm);

} // namespace korvelin
