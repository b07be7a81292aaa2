/*
 * Runs the list editor and the daily limit dialog as coroutines: each builds its widgets, shows
 * the dialog without a nested event loop and waits for it to close. The save button copies the
 * input into a shared value before it accepts, because the dialog deletes itself on closing and
 * its widgets cannot be read afterwards. After the wait only the result code and that shared value
 * are used. What counts as a list entry or a limit is decided by entryToAdd and
 * limitDialogOutcome, which work on plain strings and know no widgets.
 */
#include "parental/parental_dialogs.h"

#include "common/dialog_result.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "parental/parental_widgets.h"
#include "theme/app_theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin::parental {

using namespace ui;

namespace {

GlassDialog *dialogOver(QWidget *page, const QString &title, QWidget *content,
                        const QList<QWidget *> &actions, const QString &objectName)
{
    makeNonDefault(actions);
    auto *dialog = new GlassDialog(title, content, actions, AppColors::accentOrange, std::nullopt, page);
    dialog->setObjectName(objectName);
    // From here on the returned pointer, and the widgets inside the dialog, may be used only until
    // it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDismissOnOutsideClick(true);
    return dialog;
}

// The button comes back unconnected; both editors wire it to QDialog::reject themselves.
QPushButton *cancelButton(const QString &text, const QString &objectName)
{
    QPushButton *button = GlassDialog::cancelButton(text);
    button->setObjectName(objectName);
    return button;
}

} // namespace

QCoro::Task<std::optional<QStringList>> editList(QWidget *page, ListEditorLook look, QStringList working)
{
    auto *content = new QWidget;
    content->setFixedWidth(400);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *field = new PromptField(look.hint);
    field->lineEdit()->setObjectName(QStringLiteral("ParentalListField"));
    QToolButton *add =
        iconButton(IconKind::add, AppColors::accentOrange, QStringLiteral("ParentalListAdd"), 24);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(field, 1);
    row->addWidget(add);
    column->addLayout(row);
    auto *chips = new ChipList(look.chipColor);
    chips->setEntries(working);
    column->addWidget(chips);

    QPushButton *cancel = cancelButton(QStringLiteral("ABBRECHEN"), QStringLiteral("ParentalListCancel"));
    QPushButton *save = primaryButton(QStringLiteral("SPEICHERN"), QStringLiteral("ParentalListSave"));
    GlassDialog *dialog =
        dialogOver(page, look.title, content, {cancel, save}, QStringLiteral("ParentalListDialog"));

    const EntryCase entryCase = look.entryCase;
    // The chip list holds the working list while the dialog is open, so each addition reads it,
    // appends and sets it again. A refused entry leaves the field as typed: with lower case, "Foo"
    // is added as "foo" and the field cleared, while a following "FOO" is a duplicate and stays
    // there.
    const auto addEntry = [field, chips, entryCase] {
        const auto entry = entryToAdd(field->lineEdit()->text(), chips->entries(), entryCase);
        if (!entry)
            return;
        chips->setEntries(chips->entries() + QStringList{*entry});
        field->lineEdit()->clear();
    };
    QObject::connect(add, &QToolButton::clicked, dialog, addEntry);
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, dialog, addEntry);
    // The index must be a position in entries() as it stands now, since removeAt needs a valid
    // one; setting the shortened list renumbers the entries behind it.
    QObject::connect(chips, &ChipList::removeRequested, dialog, [chips](int index) {
        QStringList entries = chips->entries();
        entries.removeAt(index);
        chips->setEntries(entries);
    });
    // The list is read when "SPEICHERN" closes the dialog, before the dialog goes.
    auto result = std::make_shared<QStringList>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, chips, result] {
        *result = chips->entries();
        dialog->accept();
    });
    dialog->show();
    field->lineEdit()->setFocus();
    const std::optional<int> code = co_await dialogResult(dialog);
    // An empty code, meaning no result at all, also differs from Accepted and so ends here as no
    // answer.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

QCoro::Task<std::optional<LimitChange>> editLimit(QWidget *page, std::optional<int> current)
{
    auto *field = new PromptField(QStringLiteral("Limit pro Tag (leer = kein Limit)"));
    field->setMinimumWidth(320);
    field->lineEdit()->setObjectName(QStringLiteral("ParentalLimitField"));
    // A numeric keyboard is only a hint; the text is read when saved.
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // Without a current limit the field stays empty, and saving it that way again means "no
    // limit", not "no change".
    if (current)
        field->lineEdit()->setText(QString::number(*current));
    QPushButton *cancel = cancelButton(QStringLiteral("ABBRECHEN"), QStringLiteral("ParentalLimitCancel"));
    QPushButton *save = primaryButton(QStringLiteral("SPEICHERN"), QStringLiteral("ParentalLimitSave"));
    GlassDialog *dialog = dialogOver(page, QStringLiteral("NACHRICHTENLIMIT"), field, {cancel, save},
                                     QStringLiteral("ParentalLimitDialog"));
    auto text = std::make_shared<QString>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, field, text] {
        *text = field->lineEdit()->text();
        dialog->accept();
    });
    dialog->show();
    field->lineEdit()->setFocus();
    // An empty code compares unequal to Accepted, so it counts as not saved.
    const std::optional<int> code = co_await dialogResult(dialog);
    // A cancel changes nothing, whatever the field holds.
    co_return limitDialogOutcome(code == QDialog::Accepted, *text);
}

} // namespace korvelin::parental
