/*
 * Builds the windows that offer actions on messages, and the short texts that go with them. Each
 * window is filled first, then opened without blocking, and returned to the caller while it is
 * still showing. The work itself lies in callbacks the caller supplies. The handlers connected
 * here keep copies of what they need, close their window before they run the callback, and accept
 * an empty callback, which then just closes the window.
 */
#include "screens/chat/message_action_sheets.h"

#include "chat/chat_glyphs.h"
#include "common/bottom_sheet.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "model/jid.h"
#include "page_parts/picker_dialogs.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidgetAction>

namespace korvelin {

using namespace ui;

// The message is first turned into its display form, and all later steps read that form. The order
// of the checks matters: vapor is tested before the type, so a vapor message gives its vapor text
// whatever its type is. An empty file name counts as none and falls through to the preview.
QString messageDisplayText(const Message &message)
{
    const Message shown = message.forDisplay();
    if (shown.isVapor())
        return shown.vaporDisplayText();
    if (shown.type() == MessageType::text)
        return shown.body();
    if (const auto name = shown.metadataText("fileName"); name && !name->isEmpty())
        return *name;
    return shown.previewText();
}

// Reads the message directly and leaves out the forDisplay() step that messageDisplayText() takes,
// so the two can differ for the same message.
QString messageBodyText(const Message &message)
{
    return message.body();
}

// section() keeps what stands before the first "@": "anna@host" gives "anna". A string without "@"
// comes back whole.
QString selectionSenderLabel(const Message &message)
{
    return normalizeJid(message.fromJid()).section(QLatin1Char('@'), 0, 0);
}

QString deleteSelectionTitle(int count)
{
    return QString::number(count) + QStringLiteral(" Nachrichten löschen?");
}

// The number is written without group separators, so 1200 gives "1200 weitergeleitet".
QString forwardedNotice(int count)
{
    return QString::number(count) + QStringLiteral(" weitergeleitet");
}

QString copiedNotice(int count)
{
    return QString::number(count) + QStringLiteral(" kopiert");
}

// A null `context` leaves the sheet without a parent window. `actions.select` is not used here;
// selecting is offered only in the context menu, while the reaction is offered only here.
BottomSheet *showMessageActionSheet(QWidget *context, const MessageActions &actions)
{
    auto *sheet = new BottomSheet(AppShape::surfaceRadius, context ? context->window() : nullptr);
    sheet->setObjectName(QStringLiteral("MessageActionSheet"));
    sheet->setWindowTitle(QStringLiteral("Nachricht"));
    const QColor orange = AppColors::accentOrange;
    // All five entries share this object name, so code that looks them up has to tell them apart
    // by text or order.
    const QString name = QStringLiteral("MessageSheetEntry");
    sheet->addEntry(chatGlyphIcon(ChatGlyph::reply, orange, 20), QStringLiteral("Antworten"), orange, name,
                    actions.reply);
    sheet->addEntry(makeIcon(IconKind::emoji, orange, 20), QStringLiteral("Reaktion"), orange, name,
                    actions.react);
    sheet->addEntry(chatGlyphIcon(ChatGlyph::copy, orange, 20), QStringLiteral("Kopieren"), orange, name,
                    actions.copy);
    sheet->addEntry(chatGlyphIcon(ChatGlyph::forward, orange, 20), QStringLiteral("Weiterleiten"), orange,
                    name, actions.forward);
    sheet->addEntry(chatGlyphIcon(ChatGlyph::trash, AppColors::alertRed, 20), QStringLiteral("Löschen"),
                    AppColors::alertRed, name, actions.remove);
    sheet->openAt(context);
    return sheet;
}

// Builds one tile for each value of SignalReaction, so a new reaction there appears here without
// further work.
BottomSheet *showReactionPicker(QWidget *context, std::function<void(SignalReaction)> onReact)
{
    auto *sheet = new BottomSheet(AppShape::surfaceRadius, context ? context->window() : nullptr);
    sheet->setObjectName(QStringLiteral("ReactionPicker"));
    sheet->setWindowTitle(QStringLiteral("Reaktion"));
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    // One stretch before the first tile and one after each tile spread the row evenly: four tiles
    // get five equal gaps.
    layout->addStretch(1);
    // The tiles' handlers hold the sheet through this guard, which turns null when the sheet is
    // destroyed.
    QPointer<BottomSheet> guard(sheet);
    for (const SignalReaction reaction : SignalReaction::values()) {
        auto *tile = new QToolButton;
        tile->setObjectName(QStringLiteral("ReactionPickerTile"));
        // The property carries the reaction's name, while the tile shows only the emoji.
        tile->setProperty("reaction", reaction.name());
        tile->setText(reaction.emoji());
        tile->setAccessibleName(reaction.emoji());
        tile->setFixedSize(48, 48);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setFont(AppTheme::emojiStyle(24));
        tile->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }")
                .arg(AppColors::css(AppColors::raisedGrey))
                .arg(AppShape::controlRadius));
        // The reaction and the callback are copied into each tile's handler, since the loop
        // variable and the parameter are gone by the time of a click.
        QObject::connect(tile, &QToolButton::clicked, tile, [guard, onReact, reaction] {
            if (guard)
                guard->close();
            if (onReact)
                onReact(reaction);
        });
        layout->addWidget(tile);
        layout->addStretch(1);
    }
    sheet->addContent(row);
    sheet->openAt(context);
    return sheet;
}

// popup() returns at once, so everything a click needs must outlive this function: the menu sits
// on the heap and the handlers own their copies.
QMenu *showMessageContextMenu(QWidget *parent, const QPoint &globalPos, const MessageActions &actions)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("ChatMessageMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: 4px 0; }")
            .arg(AppColors::css(AppColors::surface), AppColors::css(AppColors::lineGrey))
            .arg(AppShape::controlRadius));
    QPointer<QMenu> guard(menu);
    // The helper captures by reference, which holds because it is called only within this
    // function. The click handler inside it outlives the function and therefore takes the guard
    // and the action by value.
    const auto add = [&](const QIcon &icon, const QString &text, const QColor &color,
                         std::function<void()> run) {
        auto *entry = new ActionEntry(icon, text, color, 36);
        entry->setObjectName(QStringLiteral("MessageMenuEntry"));
        entry->setMinimumWidth(220);
        // A QWidgetAction puts a custom widget into a menu and takes ownership of it; the action
        // itself belongs to the menu, so the whole entry goes when the menu does.
        auto *action = new QWidgetAction(menu);
        action->setText(text);
        action->setDefaultWidget(entry);
        // A click on an embedded widget is handled by that widget and does not close the menu by
        // itself, hence the explicit close.
        QObject::connect(entry, &QAbstractButton::clicked, menu, [guard, run = std::move(run)] {
            // The menu closes first, then the entry's action runs.
            if (guard)
                guard->close();
            if (run)
                run();
        });
        menu->addAction(action);
    };
    const QColor orange = AppColors::accentOrange;
    add(chatGlyphIcon(ChatGlyph::reply, orange, 20), QStringLiteral("Antworten"), orange, actions.reply);
    add(chatGlyphIcon(ChatGlyph::copy, orange, 20), QStringLiteral("Kopieren"), orange, actions.copy);
    add(chatGlyphIcon(ChatGlyph::forward, orange, 20), QStringLiteral("Weiterleiten"), orange,
        actions.forward);
    add(chatGlyphIcon(ChatGlyph::checklist, orange, 20), QStringLiteral("Auswählen"), orange, actions.select);
    add(chatGlyphIcon(ChatGlyph::trash, AppColors::alertRed, 20), QStringLiteral("Löschen"),
        AppColors::alertRed, actions.remove);
    menu->popup(globalPos);
    return menu;
}

// `count` only goes into the title; which messages are deleted is up to `onConfirm`.
GlassDialog *confirmDeleteSelection(QWidget *context, int count, std::function<void()> onConfirm)
{
    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("ABBRECHEN"));
    cancel->setObjectName(QStringLiteral("DeleteSelectionCancel"));
    QPushButton *confirm = GlassDialog::destructiveButton(QStringLiteral("LÖSCHEN"));
    confirm->setObjectName(QStringLiteral("DeleteSelectionConfirm"));
    makeNonDefault({cancel, confirm});
    auto *dialog = new GlassDialog(
        deleteSelectionTitle(count),
        GlassDialog::textContent(QStringLiteral("Die markierten Nachrichten werden unwiderruflich gelöscht."),
                                 AppColors::textGrey, 14),
        QList<QWidget *>{cancel, confirm}, AppColors::accentOrange, std::nullopt,
        context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("DeleteSelectionDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The callback is moved into the handler and lives as long as the connection. It can still run
    // after accept(), because the dialog is deleted later, from the event loop. Cancelling goes
    // through reject() and never reaches it.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, onConfirm = std::move(onConfirm)] {
        dialog->accept();
        if (onConfirm)
            onConfirm();
    });
    dialog->open();
    return dialog;
}

} // namespace korvelin
